/*
 * Writes a backup of the archive as a new SQLite file. A SQLite archive is copied by its own
 * store's backup. A PostgreSQL archive is copied by giving a fresh file the schema and then
 * copying each table's rows while one read transaction is open on the server. Either way the file
 * is written at the output file's temporary path and then reopened to receive the backup mark. It
 * reaches its place only when the output file's Commit succeeds.
 */
#include <variant>

#include "archive_copy.h"
#include "database.h"
#include "schema.h"
#include "skellan/archive/archive.h"
#include "skellan/archive/archive_files.h"
#include "skellan/files/output_file.h"

namespace skellan::archive {
namespace {

// The tables in the order their references need, with their columns.
struct TableCopy {
    const char* table;
    std::vector<std::string> columns;
};
// In every entry the column that holds bytes, if any, is listed last; CopyServerArchive relies on
// that to send it as a Blob.
const TableCopy kTables[] = {
    {"stations", {"id", "callsign"}},
    {"sources",
     {"id", "station_id", "kind", "path", "content_hash", "bytes", "imported_at", "lines",
      "samples", "chain", "resume"}},
    {"lines",
     {"utc", "station_id", "source_id", "number", "telemetry_row", "approximate", "line_key",
      "readings"}},
    {"chain_anchors", {"station_id", "line_key", "utc", "source_id", "number"}},
    {"passes",
     {"id", "station_id", "chain", "start_utc", "end_utc", "lines", "samples", "approximate",
      "sources", "channels"}},
};

// A shared archive's tables, read at one moment, into a new archive file.
void CopyServerArchive(Database& server, Database& copy) {
    // The server's read transaction is opened by hand, not through Transaction, so that the catch
    // below ends it with ROLLBACK and the normal path ends it with COMMIT after the copy has
    // committed.
    server.BeginRead();
    try {
        // All tables go into the copy in one write transaction; if anything throws, its destructor
        // rolls it back.
        Transaction writing(copy);
        for (const TableCopy& table : kTables) {
            std::string select = "SELECT ";
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                // For example, the columns {"id", "callsign"} build "SELECT id, callsign".
                select += (i == 0 ? "" : ", ") + table.columns[i];
            }
            auto insert = copy.Insert(table.table, table.columns);
            std::vector<Value> values;
            server.Query(select + " FROM " + table.table, {}, [&](const Row& row) {
                values.clear();
                for (std::size_t i = 0; i < row.size(); ++i) {
                    // Each non-null value is carried as text, whatever its type on the server;
                    // NULL stays NULL.
                    values.push_back(row.IsNull(i) ? Value{} : Value{row.Text(i)});
                }
                // Only lines (readings) and passes (channels) end in a bytes column; that value is
                // reread with Bytes and stored as a Blob, not as text.
                if (table.columns.back() == "readings" || table.columns.back() == "channels") {
                    values.back() = Blob{row.Bytes(row.size() - 1)};
                }
                insert->Add(values);
                return true;
            });
            // Sends any rows still held before the next table starts.
            insert->Finish();
        }
        writing.Commit();
    } catch (...) {
        // Ends the server's read transaction; a failure here is swallowed, so the exception that
        // is rethrown is the original one.
        try {
            server.Execute("ROLLBACK");
        } catch (const DatabaseFailure&) {
        }
        throw;
    }
    // Reached only after the copy has committed.
    server.Execute("COMMIT");
}

}  // namespace

// When StartArchiveCopy hands back a place instead of an output file, that place is returned and
// nothing is written.
OutputPlace Archive::Backup(const std::string& file, const AskAboutTakenName& ask) {
    auto started = StartArchiveCopy(name_, file, ask);
    if (auto* cancelled = std::get_if<OutputPlace>(&started)) {
        return *cancelled;
    }
    OutputFile& copy = *std::get<std::unique_ptr<OutputFile>>(started);
    try {
        if (!database_->postgres()) {
            database_->BackupTo(copy.temporaryPath());
        } else {
            std::unique_ptr<Database> target =
                OpenSqlite(copy.temporaryPath(), SqliteAccess::Write);
            // The schema comes first, so the tables exist before their rows are copied.
            MigrateSchema(*target, file);
            CopyServerArchive(*database_, *target);
        }
        // Reopened on both paths, since the SQLite path has no connection to the new file at this
        // point.
        std::unique_ptr<Database> target = OpenSqlite(copy.temporaryPath(), SqliteAccess::Write);
        // Marked as a backup, so that a later backup may replace it; an import into it, once
        // it is restored, takes the mark away.
        target->Execute("PRAGMA journal_mode = WAL; PRAGMA user_version = " +
                        std::to_string(kBackupMark));
    } catch (const DatabaseFailure& failure) {
        // Database failures are reported against this archive, with the backup's file name; other
        // exceptions pass through unchanged.
        throw ArchiveError(
            name_, std::string("cannot write the backup \"") + file + "\": " + failure.what());
    }
    // Only here does the temporary file become the backup; an error from Commit becomes an
    // ArchiveError.
    if (const auto error = copy.Commit()) {
        throw ArchiveError(name_, error->Message());
    }
    return copy.place();
}

}  // namespace skellan::archive
