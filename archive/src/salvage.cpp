// Copying what can still be read of a damaged archive file into a new one.

#include <map>
#include <variant>

#include "archive_copy.h"
#include "database.h"
#include "pass_summary.h"
#include "readings.h"
#include "schema.h"
#include "skellan/archive/archive.h"
#include "skellan/archive/archive_files.h"
#include "skellan/files/output_file.h"

namespace skellan::archive {
namespace {

// The key scan runs from -(2^40) to 2^40, that is, ±1,099,511,627,776.
constexpr UtcSeconds kFirstTime = -(std::int64_t{1} << 40);
constexpr UtcSeconds kLastTime = std::int64_t{1} << 40;

// Reads a table's rows in the order of `order`, its first column; where a damaged page stops
// the reading, goes on past it, a little further each time it fails at once. Returns how
// many stretches could not be read.
int ReadAround(Database& damaged, const std::string& select, const std::string& order,
               const std::function<void(const Row&)>& each) {
    // Each failed query counts as one skipped stretch, whether or not it delivered rows first.
    int skipped = 0;
    std::int64_t from = kFirstTime;
    std::int64_t step = 1;
    // Each try reads everything from from onward; a try that completes returns at once.
    while (from <= kLastTime) {
        std::int64_t last = from - 1;
        bool any = false;
        try {
            damaged.Query(select + " WHERE " + order + " >= $1 ORDER BY " + order, {from},
                          [&](const Row& row) {
                              // The scan resumes from this key, so the order column must be the
                              // one read as column 0.
                              last = row.Int(0);
                              any = true;
                              each(row);
                              return true;
                          });
            return skipped;
        } catch (const DatabaseFailure&) {
            ++skipped;
            if (any) {
                // After a failure that followed some rows, reading restarts just past the last key
                // read, and the step goes back to 1.
                from = last + 1;
                step = 1;
            } else {
                // A failure before any row jumps ahead by a step that doubles each time, up to
                // 2^36. Steps of 1, 2, 4 and so on mean a damaged stretch of n keys is passed in
                // about log2 n failures.
                from += step;
                step = std::min<std::int64_t>(step * 2, std::int64_t{1} << 36);
            }
        }
    }
    // Reached only once from has passed kLastTime after a failure.
    return skipped;
}

}  // namespace

OutputPlace Archive::Salvage(const std::string& file, const AskAboutTakenName& ask) {
    // Only SQLite archive files can be salvaged; a server archive is refused before any file is
    // made.
    if (database_->postgres()) {
        throw ArchiveError(name_,
                           "a shared archive is looked after by its server; salvage is for "
                           "archive files");
    }
    // A result that is an OutputPlace is returned as it is, without copying.
    auto started = StartArchiveCopy(name_, file, ask);
    if (auto* cancelled = std::get_if<OutputPlace>(&started)) {
        return *cancelled;
    }
    OutputFile& copy = *std::get<std::unique_ptr<OutputFile>>(started);
    try {
        // The new archive is written at the output file's temporary path and only put in place by
        // copy.Commit at the end.
        std::unique_ptr<Database> target = OpenSqlite(copy.temporaryPath(), SqliteAccess::Write);
        target->Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
        // The copy gets the current schema before any rows are added to it.
        MigrateSchema(*target, file);
        // All rows go in one transaction, which is committed before user_version is set.
        Transaction writing(*target);
        auto stations = target->Insert("stations", {"id", "callsign"});
        ReadAround(*database_, "SELECT id, callsign FROM stations", "id", [&](const Row& row) {
            stations->Add({row.Int(0), row.Text(1)});
        });
        stations->Finish();
        // Keyed by source id. A line whose source could not be read is dropped, because the
        // sources map has no entry for it.
        std::map<std::int64_t, std::pair<std::string, std::int64_t>> sources;  // path, chain
        std::map<std::int64_t, bool> plain;  // a source whose times are all guesses
        auto sourceRows = target->Insert(
            "sources",
            {"id", "station_id", "kind", "path", "content_hash", "bytes", "imported_at", "chain"});
        ReadAround(*database_,
                   "SELECT id, station_id, kind, path, content_hash, bytes, imported_at, chain "
                   "FROM sources",
                   "id", [&](const Row& row) {
                       sourceRows->Add({row.Int(0), row.Int(1), row.Text(2), row.Text(3),
                                        row.Text(4), row.Int(5), row.Int(6), row.Int(7)});
                       sources[row.Int(0)] = {row.Text(3), row.Int(7)};
                       // Marks sources of kind "log".
                       plain[row.Int(0)] = row.Text(2) == "log";
                   });
        sourceRows->Finish();

        // Every line that can be read, with what follows from it: its samples in its
        // source's counts and its pass, and every untimed line an anchor of its chain.
        auto lines =
            target->Insert("lines", {"utc", "station_id", "source_id", "number", "telemetry_row",
                                     "approximate", "line_key", "readings"});
        auto anchors = target->Insert("chain_anchors",
                                      {"station_id", "line_key", "utc", "source_id", "number"});
        std::map<std::int64_t, PassCollector> passes;
        std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> counts;  // lines, samples
        // Lines are read in time order, which is also the order they reach the pass collectors.
        ReadAround(
            *database_,
            "SELECT utc, station_id, source_id, number, telemetry_row, approximate, line_key, "
            "readings FROM lines",
            "utc", [&](const Row& row) {
                const std::int64_t source = row.Int(2);
                const auto known = sources.find(source);
                if (known == sources.end()) {
                    return;  // its source was lost
                }
                const int telemetryRow = static_cast<int>(row.Int(4));
                const bool approximate = row.Int(5) != 0;
                // The readings are copied as they are; they are decoded here only to rebuild the
                // pass summaries and the counts.
                const std::string bytes = row.Bytes(7);
                lines->Add({row.Int(0), row.Int(1), source, row.Int(3), std::int64_t{telemetryRow},
                            row.Int(5), row.Int(6), Blob{bytes}});
                // Each approximate line is also written as an anchor of its chain.
                if (approximate) {
                    anchors->Add({row.Int(1), row.Int(6), row.Int(0), source, row.Int(3)});
                }
                // Rebuilds the decoded line from the present bits, with the channel and calibrated
                // value of each group, as the decoder would give them.
                DecodedLine line;
                line.row = telemetryRow;
                const Readings readings = DecodeReadings(bytes);
                for (int place = 0; place < kGroupCount; ++place) {
                    if ((readings.present >> place & 1u) != 0) {
                        line.groups[static_cast<std::size_t>(line.groupCount++)] = {
                            ChannelOf(telemetryRow, place),
                            ValueOf(telemetryRow, place,
                                    readings.raw[static_cast<std::size_t>(place)]),
                            readings.raw[static_cast<std::size_t>(place)], place};
                    }
                }
                // Only approximate lines from "log" sources pass their source's chain to the
                // collector; every other line passes 0.
                const bool ownGuess = approximate && plain[source];
                passes[row.Int(1)].Add(ownGuess ? known->second.second : 0, row.Int(0), approximate,
                                       line, known->second.first);
                ++counts[source].first;
                // A line's samples are counted as its groups with a reading.
                counts[source].second += line.groupCount;
            });
        lines->Finish();
        anchors->Finish();
        // Sources with no surviving line are not updated here.
        for (const auto& [source, count] : counts) {
            target->Query("UPDATE sources SET lines = $1, samples = $2 WHERE id = $3",
                          {count.first, count.second, source}, [](const Row&) { return true; });
        }
        for (auto& [station, collector] : passes) {
            collector.Store(*target, station);
        }
        writing.Commit();
        // Written after the commit, outside the transaction.
        target->Execute("PRAGMA user_version = " + std::to_string(kBackupMark));
    } catch (const DatabaseFailure& failure) {
        // Database errors become an ArchiveError naming the target file; the copy is then never
        // committed.
        throw ArchiveError(name_, "cannot write \"" + file + "\": " + failure.what());
    }
    // Commit returns an error when the finished copy could not be put in place.
    if (const auto error = copy.Commit()) {
        throw ArchiveError(name_, error->Message());
    }
    return copy.place();
}

}  // namespace skellan::archive
