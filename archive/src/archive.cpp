#include "skellan/archive/archive.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "database.h"
#include "schema.h"

namespace skellan::archive {
namespace {

constexpr UtcSeconds kEarliest = -(std::int64_t{1} << 40);
constexpr UtcSeconds kLatest = std::int64_t{1} << 40;

UtcSeconds From(const Selection& selection) {
    return selection.from == kNoTime ? kEarliest : selection.from;
}
UtcSeconds To(const Selection& selection) {
    return selection.to == kNoTime ? kLatest : selection.to;
}

bool Wanted(const Selection& selection, int channel) {
    return selection.channels.empty() ||
           std::find(selection.channels.begin(), selection.channels.end(), channel) !=
               selection.channels.end();
}

std::vector<int> ChannelsOf(const Selection& selection) {
    if (!selection.channels.empty()) {
        return selection.channels;
    }
    std::vector<int> all;
    for (int i = 0; i < kChannelCount; ++i) {
        all.push_back(i);
    }
    return all;
}

// What a file's first bytes say it is: an SQLite database, an empty file, or neither.
enum class FileKind { Missing, Empty, Sqlite, Other };

FileKind KindOfFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return FileKind::Missing;
    }
    std::ifstream file(path, std::ios::binary);
    char header[16] = {};
    file.read(header, sizeof header);
    if (file.gcount() == 0) {
        return FileKind::Empty;
    }
    return file.gcount() == 16 && std::memcmp(header, "SQLite format 3", 16) == 0 ? FileKind::Sqlite
                                                                                  : FileKind::Other;
}

std::string Described(const std::string& reason) {
    // SQLite's own words for a damaged file, said so that a user knows what to do.
    if (reason.find("malformed") != std::string::npos ||
        reason.find("not a database") != std::string::npos) {
        return "it is damaged (" + reason + "); run skellan-archive check";
    }
    return reason;
}

}  // namespace

ArchiveError::ArchiveError(const std::string& archive, const std::string& reason)
    : std::runtime_error("Cannot use the archive \"" + archive + "\": " + reason),
      reason_(reason) {}

Archive::Archive(std::unique_ptr<Database> database, std::string name)
    : database_(std::move(database)), name_(std::move(name)) {}

Archive::~Archive() = default;

bool Archive::shared() const {
    return database_->postgres();
}

std::variant<std::unique_ptr<Archive>, ArchiveError> Archive::Open(const std::string& target) {
    std::string name = target;
    try {
        std::unique_ptr<Database> database;
        if (IsServerAddress(target)) {
            database = OpenPostgres(target);
            name = database->name();
        } else {
            const FileKind kind = KindOfFile(target);
            if (kind == FileKind::Other) {
                return ArchiveError(name, "it is not a Skellan archive (not an SQLite database)");
            }
            if (kind == FileKind::Missing) {
                const std::filesystem::path folder = std::filesystem::path(target).parent_path();
                std::error_code error;
                if (!folder.empty()) {
                    std::filesystem::create_directories(folder, error);
                }
                if (error) {
                    return ArchiveError(name, "cannot make its folder: " + error.message());
                }
            }
            database = OpenSqlite(target, false);
        }
        database->Execute(database->postgres() ? "SET client_min_messages = warning"
                                               : "PRAGMA synchronous = NORMAL");
        MigrateSchema(*database, name);
        return std::unique_ptr<Archive>(new Archive(std::move(database), name));
    } catch (const ArchiveError& error) {
        return error;
    } catch (const DatabaseFailure& failure) {
        return ArchiveError(name, Described(failure.what()));
    }
}

std::int64_t Archive::StationId(const std::string& callsign, bool create) {
    if (const auto found =
            database_->First("SELECT id FROM stations WHERE callsign = $1", {callsign})) {
        return found->Int(0);
    }
    if (!create) {
        return -1;
    }
    database_->Query("INSERT INTO stations (callsign) VALUES ($1) ON CONFLICT DO NOTHING",
                     {callsign}, [](const Row&) { return true; });
    return database_->First("SELECT id FROM stations WHERE callsign = $1", {callsign})->Int(0);
}

std::vector<std::string> Archive::Stations() {
    try {
        std::vector<std::string> stations;
        database_->Query("SELECT callsign FROM stations ORDER BY callsign", {},
                         [&](const Row& row) {
                             stations.push_back(row.Text(0));
                             return true;
                         });
        return stations;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::vector<Source> Archive::Sources() {
    try {
        std::vector<Source> sources;
        database_->Query(
            "SELECT st.callsign, so.kind, so.path, so.content_hash, so.bytes, so.lines, "
            "so.samples, so.imported_at FROM sources so JOIN stations st ON st.id = "
            "so.station_id ORDER BY so.id",
            {}, [&](const Row& row) {
                sources.push_back(Source{row.Text(0), row.Text(1), row.Text(2), row.Text(3),
                                         row.Int(4), row.Int(5), row.Int(6), row.Int(7)});
                return true;
            });
        return sources;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::vector<Pass> Archive::Passes(const Selection& selection) {
    try {
        std::vector<Pass> passes;
        std::map<std::int64_t, std::size_t> byId;
        const std::vector<Value> range = {From(selection), To(selection), selection.station};
        database_->Query(
            "SELECT p.id, st.callsign, p.start_utc, p.end_utc, p.lines, p.samples, "
            "p.approximate, p.sources FROM passes p JOIN stations st ON st.id = p.station_id "
            "WHERE p.end_utc >= $1 AND p.start_utc <= $2 AND ($3 = '' OR st.callsign = $3) "
            "ORDER BY p.start_utc, st.callsign",
            range, [&](const Row& row) {
                Pass pass;
                pass.station = row.Text(1);
                pass.start = row.Int(2);
                pass.end = row.Int(3);
                pass.lines = row.Int(4);
                pass.samples = row.Int(5);
                pass.approximate = row.Int(6) != 0;
                const std::string sources = row.Text(7);
                for (std::size_t at = 0; at < sources.size();) {
                    const std::size_t end = std::min(sources.find('\n', at), sources.size());
                    pass.sources.push_back(sources.substr(at, end - at));
                    at = end + 1;
                }
                byId.emplace(row.Int(0), passes.size());
                passes.push_back(std::move(pass));
                return true;
            });
        database_->Query(
            "SELECT pc.pass_id, pc.channel, pc.min_value, pc.max_value, pc.sum_value, pc.count "
            "FROM passes p JOIN stations st ON st.id = p.station_id "
            "JOIN pass_channels pc ON pc.pass_id = p.id "
            "WHERE p.end_utc >= $1 AND p.start_utc <= $2 AND ($3 = '' OR st.callsign = $3) "
            "ORDER BY pc.pass_id, pc.channel",
            range, [&](const Row& row) {
                const int channel = static_cast<int>(row.Int(1));
                const auto found = byId.find(row.Int(0));
                if (found != byId.end() && Wanted(selection, channel)) {
                    const std::int64_t count = row.Int(5);
                    passes[found->second].channels.push_back(ChannelStats{
                        channel, row.Real(2), row.Real(3),
                        count > 0 ? row.Real(4) / static_cast<double>(count) : 0.0, count});
                }
                return true;
            });
        return passes;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

void Archive::Samples(const Selection& selection,
                      const std::function<bool(const StoredSample&)>& each) {
    try {
        for (const int channel : ChannelsOf(selection)) {
            bool more = true;
            database_->Query(
                "SELECT sa.place, sa.raw, sa.value, sa.utc, sa.approximate, st.callsign, "
                "so.path, so.content_hash FROM samples sa "
                "JOIN stations st ON st.id = sa.station_id JOIN lines l ON l.id = sa.line_id "
                "JOIN sources so ON so.id = l.source_id "
                "WHERE sa.channel = $1 AND sa.utc >= $2 AND sa.utc <= $3 "
                "AND ($4 = '' OR st.callsign = $4) "
                "ORDER BY sa.utc, sa.station_id, sa.line_id, sa.place",
                {std::int64_t{channel}, From(selection), To(selection), selection.station},
                [&](const Row& row) {
                    StoredSample sample;
                    sample.channel = channel;
                    sample.place = static_cast<int>(row.Int(0));
                    sample.raw = row.Real(1);
                    sample.value = row.Real(2);
                    sample.time = row.Int(3);
                    sample.approximate = row.Int(4) != 0;
                    sample.station = row.Text(5);
                    sample.sourcePath = row.Text(6);
                    sample.sourceHash = row.Text(7);
                    more = each(sample);
                    return more;
                });
            if (!more) {
                return;
            }
        }
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::vector<Column> Archive::Series(int channel, UtcSeconds from, UtcSeconds to, int columns,
                                    const std::string& station) {
    std::vector<Column> result;
    if (columns <= 0 || to < from) {
        return result;
    }
    try {
        std::int64_t stationId = -1;
        if (!station.empty() && (stationId = StationId(station, false)) < 0) {
            return result;
        }
        const std::int64_t span = to - from + 1;
        const std::string onStation = stationId >= 0 ? " AND station_id = $5" : "";
        // Numbers until the query takes them: GCC 12 warns wrongly of the strings of variants
        // moved by a growing vector.
        std::vector<std::int64_t> numbers = {channel, from, to, columns};
        if (stationId >= 0) {
            numbers.push_back(stationId);
        }
        if (span / columns >= kPassGap) {
            // A column holds whole passes: their summaries stand for their samples.
            std::map<int, Column> byColumn;
            numbers.erase(numbers.begin() + 3);
            database_->Query(
                "SELECT first_utc, last_utc, min_value, max_value, count FROM pass_channels "
                "WHERE channel = $1 AND first_utc <= $3 AND last_utc >= $2" +
                    (stationId >= 0 ? std::string(" AND station_id = $4") : std::string()),
                std::vector<Value>(numbers.begin(), numbers.end()), [&](const Row& row) {
                    const UtcSeconds first = std::max(row.Int(0), from);
                    const UtcSeconds last = std::min(row.Int(1), to);
                    // A pass that crosses into the next column marks it too; its
                    // samples are counted once, in its first column.
                    const auto firstColumn = static_cast<int>((first - from) * columns / span);
                    const auto lastColumn = static_cast<int>((last - from) * columns / span);
                    for (int c = firstColumn; c <= lastColumn; ++c) {
                        auto [place, isNew] =
                            byColumn.try_emplace(c, Column{c, row.Real(2), row.Real(3), 0});
                        place->second.min = std::min(place->second.min, row.Real(2));
                        place->second.max = std::max(place->second.max, row.Real(3));
                        if (c == firstColumn) {
                            place->second.count += row.Int(4);
                        }
                    }
                    return true;
                });
            for (const auto& [c, column] : byColumn) {
                result.push_back(column);
            }
            return result;
        }
        numbers.push_back(span);
        const std::string spanParameter = stationId >= 0 ? "$6" : "$5";
        database_->Query("SELECT (utc - $2) * $4 / " + spanParameter +
                             " AS c, min(value), max(value), count(*) FROM samples "
                             "WHERE channel = $1 AND utc >= $2 AND utc <= $3" +
                             onStation + " GROUP BY c ORDER BY c",
                         std::vector<Value>(numbers.begin(), numbers.end()), [&](const Row& row) {
                             result.push_back(Column{static_cast<int>(row.Int(0)), row.Real(1),
                                                     row.Real(2), row.Int(3)});
                             return true;
                         });
        return result;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::optional<StoredSample> Archive::Nearest(int channel, UtcSeconds time, UtcSeconds within,
                                             const std::string& station) {
    try {
        std::optional<StoredSample> nearest;
        database_->Query(
            "SELECT sa.place, sa.raw, sa.value, sa.utc, sa.approximate, st.callsign, so.path, "
            "so.content_hash FROM samples sa JOIN stations st ON st.id = sa.station_id "
            "JOIN lines l ON l.id = sa.line_id JOIN sources so ON so.id = l.source_id "
            "WHERE sa.channel = $1 AND sa.utc >= $2 AND sa.utc <= $3 "
            "AND ($4 = '' OR st.callsign = $4) ORDER BY abs(sa.utc - $5), sa.utc LIMIT 1",
            {std::int64_t{channel}, time - within, time + within, station, time},
            [&](const Row& row) {
                StoredSample sample;
                sample.channel = channel;
                sample.place = static_cast<int>(row.Int(0));
                sample.raw = row.Real(1);
                sample.value = row.Real(2);
                sample.time = row.Int(3);
                sample.approximate = row.Int(4) != 0;
                sample.station = row.Text(5);
                sample.sourcePath = row.Text(6);
                sample.sourceHash = row.Text(7);
                nearest = sample;
                return false;
            });
        return nearest;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::optional<std::pair<UtcSeconds, UtcSeconds>> Archive::Span(const std::string& station) {
    try {
        const auto row = database_->First(
            "SELECT min(p.start_utc), max(p.end_utc) FROM passes p JOIN stations st ON st.id = "
            "p.station_id WHERE $1 = '' OR st.callsign = $1",
            {station});
        if (!row || row->IsNull(0)) {
            return std::nullopt;
        }
        return std::make_pair(row->Int(0), row->Int(1));
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::int64_t Archive::SampleCount() {
    try {
        const auto row = database_->First("SELECT sum(samples) FROM sources", {});
        return row && !row->IsNull(0) ? row->Int(0) : 0;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::string Archive::Check() {
    std::string problems;
    const auto note = [&](const std::string& problem) { problems += problem + "\n"; };
    try {
        if (!database_->postgres()) {
            database_->Query("PRAGMA integrity_check", {}, [&](const Row& row) {
                if (row.Text(0) != "ok") {
                    note(row.Text(0));
                }
                return true;
            });
            if (!problems.empty()) {
                return problems;
            }
        }
        const auto count = [&](const std::string& sql) {
            const auto row = database_->First(sql, {});
            return row && !row->IsNull(0) ? row->Int(0) : 0;
        };
        if (const auto orphans =
                count("SELECT count(*) FROM samples sa LEFT JOIN lines l ON l.id = sa.line_id "
                      "WHERE l.id IS NULL")) {
            note(std::to_string(orphans) + " samples belong to no line");
        }
        if (const auto orphans =
                count("SELECT count(*) FROM lines l LEFT JOIN sources so ON so.id = l.source_id "
                      "WHERE so.id IS NULL")) {
            note(std::to_string(orphans) + " lines belong to no source");
        }
        const std::int64_t stored = count("SELECT count(*) FROM samples");
        const std::int64_t counted = count("SELECT sum(samples) FROM sources");
        if (stored != counted) {
            note("the sources count " + std::to_string(counted) + " samples, the archive holds " +
                 std::to_string(stored));
        }
        const std::int64_t inPasses = count("SELECT sum(samples) FROM passes");
        if (inPasses != stored) {
            note("the passes count " + std::to_string(inPasses) + " samples, the archive holds " +
                 std::to_string(stored));
        }
    } catch (const DatabaseFailure& failure) {
        note(failure.what());
    }
    return problems.empty() ? "ok" : problems;
}

std::string DefaultArchivePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path folder;
    if (data != nullptr && data[0] == '/') {
        folder = data;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share";
    }
    return (folder / "skellan" / "archive.sqlite").string();
}

std::string ChooseArchive(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    const char* fromEnvironment = std::getenv("SKELLAN_ARCHIVE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return fromEnvironment;
    }
    return DefaultArchivePath();
}

bool IsServerAddress(const std::string& target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::string DefaultStation() {
    const char* station = std::getenv("SKELLAN_STATION");
    return station != nullptr ? station : "";
}

}  // namespace skellan::archive
