#include <cstring>
#include <fstream>
#include <variant>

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
    const char* columns;
    int count;
};
constexpr TableCopy kTables[] = {
    {"stations", "id, callsign", 2},
    {"sources", "id, station_id, kind, path, content_hash, bytes, imported_at, lines, samples", 9},
    {"lines",
     "id, station_id, line_key, source_id, number, telemetry_row, utc, approximate, line_text", 9},
    {"samples", "channel, utc, station_id, line_id, place, raw, value, approximate", 8},
    {"passes", "id, station_id, start_utc, end_utc, lines, samples, approximate, sources", 8},
    {"pass_channels",
     "channel, first_utc, pass_id, station_id, last_utc, min_value, max_value, sum_value, count",
     9},
};

}  // namespace

OutputPlace Archive::Backup(const std::string& file, const AskAboutTakenName& ask) {
    const OutputKind kind = BackupKind();
    auto found = FindOutputPlace(file, kind, ask);
    if (auto* error = std::get_if<FileError>(&found)) {
        throw ArchiveError(name_, error->Message());
    }
    OutputPlace place = std::get<OutputPlace>(std::move(found));
    if (place.cancelled()) {
        return place;
    }
    auto created = OutputFile::Create(place, kind);
    if (auto* error = std::get_if<FileError>(&created)) {
        throw ArchiveError(name_, error->Message());
    }
    OutputFile& copy = *std::get<std::unique_ptr<OutputFile>>(created);
    try {
        if (!database_->postgres()) {
            // One read transaction: a consistent copy while others write.
            database_->Query("VACUUM INTO $1", {copy.temporaryPath()},
                             [](const Row&) { return true; });
        } else {
            std::unique_ptr<Database> target = OpenSqlite(copy.temporaryPath(), false);
            target->Execute("PRAGMA journal_mode = DELETE");
            MigrateSchema(*target, file);
            database_->Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            Transaction writing(*target);
            for (const TableCopy& table : kTables) {
                std::string insert =
                    std::string("INSERT INTO ") + table.table + " (" + table.columns + ") VALUES (";
                for (int i = 1; i <= table.count; ++i) {
                    insert += (i == 1 ? "$" : ", $") + std::to_string(i);
                }
                insert += ")";
                database_->Query(
                    std::string("SELECT ") + table.columns + " FROM " + table.table, {},
                    [&](const Row& row) {
                        std::vector<Value> values;
                        for (std::size_t i = 0; i < row.size(); ++i) {
                            values.push_back(row.IsNull(i) ? Value{} : Value{row.Text(i)});
                        }
                        target->Query(insert, values, [](const Row&) { return true; });
                        return true;
                    });
            }
            writing.Commit();
            database_->Execute("COMMIT");
            target->Execute("PRAGMA journal_mode = WAL");
        }
    } catch (const DatabaseFailure& failure) {
        if (database_->postgres()) {
            try {
                database_->Execute("ROLLBACK");
            } catch (const DatabaseFailure&) {
            }
        }
        throw ArchiveError(
            name_, std::string("cannot write the backup \"") + file + "\": " + failure.what());
    }
    if (const auto error = copy.Commit()) {
        throw ArchiveError(name_, error->Message());
    }
    return copy.place();
}

}  // namespace skellan::archive
