/*
 * Opens a Skellan archive, either an SQLite file or a PostgreSQL database, and answers the
 * questions asked of it. Open decides from the file's header, the writability of the folder and
 * the file, and any damage mark how the file may be opened; it then tunes SQLite and brings the
 * schema up to date. BeginBatch and EndBatch share parts_ and committedParts_ with the storing
 * code: EndBatch commits the open transaction and so moves committedThrough forward. Samples,
 * Series and Nearest all read through ForEachSample, which selects the lines whose telemetry row
 * can carry a channel and unpacks their readings bit by bit. Database failures are rethrown as
 * ArchiveError with a reason a user can act on.
 */
#include "skellan/archive/archive.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>

#include "damage_mark.h"
#include "database.h"
#include "pass_summary.h"
#include "readings.h"
#include "schema.h"
#include "skellan/archive/callsign.h"
#include "skellan/archive/server_address.h"

namespace skellan::archive {
namespace {

// These bounds stand in for an open end of a time range. 2^40 seconds is about 34,800 years either
// side of the epoch, far beyond any real time, yet small enough that arithmetic on it stays well
// inside int64.
constexpr UtcSeconds kEarliest = -(std::int64_t{1} << 40);
constexpr UtcSeconds kLatest = std::int64_t{1} << 40;

// With these two functions the SQL always receives two plain numbers, with no special case for
// kNoTime.
UtcSeconds From(const Selection& selection) {
    return selection.from == kNoTime ? kEarliest : selection.from;
}
UtcSeconds To(const Selection& selection) {
    return selection.to == kNoTime ? kLatest : selection.to;
}

// An empty channel list means every channel.
bool Wanted(const Selection& selection, int channel) {
    return selection.channels.empty() ||
           std::find(selection.channels.begin(), selection.channels.end(), channel) !=
               selection.channels.end();
}

// The same rule as Wanted, expanded to the list 0..kChannelCount-1 for loops that go channel by
// channel.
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

// An error from exists() counts as Missing. An unreadable file reads zero bytes and so counts as
// Empty.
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
    // SQLite's 16-byte header is the text "SQLite format 3" followed by a NUL, which the literal's
    // terminator supplies. A file shorter than 16 bytes is Other.
    return file.gcount() == 16 && std::memcmp(header, "SQLite format 3", 16) == 0 ? FileKind::Sqlite
                                                                                  : FileKind::Other;
}

std::string Described(const std::string& reason) {
    // SQLite's own words for a damaged file, said so that a user knows what to do.
    if (SaysDamaged(reason)) {
        return "it is damaged (" + reason +
               "); skellan-archive salvage FILE copies what can be read into a new archive";
    }
    return reason;
}

}  // namespace

// what() reads: Cannot use the archive "<archive>": <reason>. reason() keeps the bare reason.
ArchiveError::ArchiveError(const std::string& archive, const std::string& reason)
    : std::runtime_error("Cannot use the archive \"" + archive + "\": " + reason),
      reason_(reason) {}

Archive::Archive(std::unique_ptr<Database> database, std::string name)
    : database_(std::move(database)), name_(std::move(name)) {}

Archive::~Archive() = default;

// Shared means stored in PostgreSQL; every SQLite file counts as unshared.
bool Archive::shared() const {
    return database_->postgres();
}

namespace {

bool CanWrite(const std::string& path) {
    // access() checks with the real user and group IDs, which for an ordinary program are the
    // user's own.
    return ::access(path.c_str(), W_OK) == 0;
}

// Makes the folders of `file` that are missing, each for the user alone.
std::error_code MakeFolders(const std::filesystem::path& folder) {
    // Parents are made first by recursion. Each folder is made with mode 0700, less the umask.
    // EEXIST is tolerated, since another process may have made the folder meanwhile. An empty path
    // ends the recursion without error.
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error)) {
        return error;
    }
    if (const std::error_code parent = MakeFolders(folder.parent_path())) {
        return parent;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace

std::variant<std::unique_ptr<Archive>, ArchiveError> Archive::Open(const std::string& target,
                                                                   const OpenOptions& options) {
    // The name is stripped of its password before anything can fail, so even an early error shows
    // no password.
    std::string name = IsServerAddress(target) ? AddressWithoutPassword(target) : target;
    try {
        std::unique_ptr<Database> database;
        bool writable = !options.readOnly;
        std::string readOnlyReason = "it was opened to be read only";
        if (IsServerAddress(target)) {
            database = OpenPostgres(target);
            // For a server, the database's own description of itself replaces the stripped
            // address.
            name = database->name();
        } else {
            const FileKind kind = KindOfFile(target);
            // An empty file passes this test. It is opened for writing like an existing archive,
            // and MigrateSchema then builds the tables in it.
            if (kind == FileKind::Other) {
                return ArchiveError(name, "it is not a Skellan archive (not an SQLite database)");
            }
            const std::filesystem::path folder = std::filesystem::path(target).parent_path();
            // A bare file name has an empty parent path, so the current folder "." is checked
            // instead.
            const std::string folderName = folder.empty() ? "." : folder.string();
            if (kind == FileKind::Missing) {
                if (options.readOnly) {
                    return ArchiveError(name, "there is no archive there");
                }
                if (const std::error_code error = MakeFolders(folder)) {
                    return ArchiveError(name, "cannot make its folder: " + error.message());
                }
                ClearDamageMark(target);  // of an archive that is gone
            }
            WaitPolicy wait;
            wait.notice = options.waiting;
            wait.stop = options.interrupted;
            SqliteAccess access =
                kind == FileKind::Missing ? SqliteAccess::Create : SqliteAccess::Write;
            // The checks run in order: an unwritable folder gives ReadUnchanging, an unwritable
            // file gives Read, and a readOnly request gives Read. In the last case writable was
            // already false from the start. A missing file with readOnly has already been refused
            // above.
            if (kind != FileKind::Missing && !CanWrite(folderName)) {
                // Its journal could not be made beside it: read as it stands.
                access = SqliteAccess::ReadUnchanging;
                writable = false;
                readOnlyReason = "its folder cannot be written to";
            } else if (kind != FileKind::Missing && !CanWrite(target)) {
                access = SqliteAccess::Read;
                writable = false;
                readOnlyReason = "it is read-only";
            } else if (options.readOnly) {
                access = SqliteAccess::Read;
            }
            // The damage mark is consulted only while the archive is still writable, so a file
            // that is read-only for another reason keeps that reason. Access that is already
            // ReadUnchanging stays as it is.
            if (const std::optional<std::string> found = DamageFound(target); found && writable) {
                // Written to, it would lose more: read only, until a check finds it sound.
                if (access != SqliteAccess::ReadUnchanging) {
                    access = SqliteAccess::Read;
                }
                writable = false;
                readOnlyReason = "it is damaged (" + *found +
                                 "); skellan-archive salvage FILE copies what can be read into "
                                 "a new archive";
            }
            database = OpenSqlite(target, access, std::move(wait));
        }
        if (database->postgres()) {
            database->Execute("SET client_min_messages = warning");
        } else if (writable) {
            // What SQLite documents as safe with WAL: a crash loses at most the last
            // commits, never the archive.
            // The journal goes back to a few megabytes after a large import.
            database->Execute(
                "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -32768; "
                "PRAGMA journal_size_limit = 16777216");
        }
        // A refused or failed migration throws, and the handlers below turn that into the returned
        // error.
        MigrateSchema(*database, name, writable);
        auto archive = std::unique_ptr<Archive>(new Archive(std::move(database), name));
        archive->writable_ = writable;
        archive->readOnlyReason_ = readOnlyReason;
        archive->options_ = options;
        // The backup mark exists only in SQLite's user_version. A PostgreSQL archive never carries
        // it.
        if (!archive->database_->postgres()) {
            const auto mark = archive->database_->First("PRAGMA user_version");
            archive->backupMark_ = mark && mark->Int(0) == kBackupMark;
        }
        return archive;
    } catch (const ArchiveError& error) {
        return error;
    } catch (const DatabaseFailure& failure) {
        // A raw database failure is described for the user, and any password text of the original
        // target is removed from it.
        return ArchiveError(name, MessageWithoutPassword(Described(failure.what()), target));
    }
}

void Archive::BeginBatch() {
    // Calling BeginBatch twice does nothing more. The first EndBatch ends the batch.
    if (batchOpen_) {
        return;
    }
    batchOpen_ = true;
    batchSources_ = 0;
}

void Archive::EndBatch() {
    if (!batchOpen_) {
        return;
    }
    batchOpen_ = false;
    // A COMMIT is issued only when batchSources_ shows that a source has been stored since the
    // batch began. Only a successful COMMIT moves committedParts_ up to parts_, marking every part
    // so far as stored.
    if (batchSources_ > 0) {
        batchSources_ = 0;
        try {
            database_->Execute("COMMIT");
            committedParts_ = parts_;
        } catch (const DatabaseFailure& failure) {
            // A failed rollback is ignored, so that the commit's own failure is what gets thrown.
            // committedParts_ then stays where it was.
            try {
                database_->Execute("ROLLBACK");
            } catch (const DatabaseFailure&) {
            }
            throw ArchiveError(name_, Described(failure.what()));
        }
    }
}

std::int64_t Archive::StationId(const std::string& typed, bool create) {
    // Callsigns are normalized before lookup, so "dl0abc" finds the station stored as "DL0ABC".
    const std::string callsign = NormalizedCallsign(typed);
    if (const auto found =
            database_->First("SELECT id FROM stations WHERE callsign = $1", {callsign})) {
        return found->Int(0);
    }
    if (!create) {
        // -1 means unknown. Callers treat it as "no samples" rather than creating the station.
        return -1;
    }
    // ON CONFLICT DO NOTHING lets a concurrent insert of the same callsign win without error. The
    // select that follows then finds whichever row exists.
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
                // The column order of the query must match the field order of Source.
                sources.push_back(Source{row.Text(0), row.Text(1), row.Text(2), row.Text(3),
                                         row.Int(4), row.Int(5), row.Int(6), row.Int(7)});
                return true;
            });
        return sources;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

namespace {

// The rows whose lines carry a channel, for a query's condition: "(1, 4)".
std::string RowsOf(int channel) {
    // A row is listed once if any of its places carries the channel. For example, a channel found
    // in rows 1 and 4 gives "(1, 4)". With no such row the result is "(-1)", because SQL needs a
    // non-empty IN list and no row is numbered -1.
    std::string rows;
    for (int row = 0; row < kRowCount; ++row) {
        for (int place = 0; place < kGroupCount; ++place) {
            if (ChannelOf(row, place) == channel) {
                rows += (rows.empty() ? "(" : ", ") + std::to_string(row);
                break;
            }
        }
    }
    return rows.empty() ? "(-1)" : rows + ")";
}

PassSummary SummaryOf(const Row& row, std::size_t first) {
    // The seven columns are read from `first` in the order of kPassColumns, so that list and this
    // function must change together.
    PassSummary pass;
    pass.start = row.Int(first);
    pass.end = row.Int(first + 1);
    pass.lines = row.Int(first + 2);
    pass.samples = row.Int(first + 3);
    pass.approximate = row.Int(first + 4) != 0;
    pass.ReadSources(row.Text(first + 5));
    pass.ReadChannels(row.Bytes(first + 6));
    return pass;
}

constexpr const char* kPassColumns =
    "p.start_utc, p.end_utc, p.lines, p.samples, p.approximate, p.sources, p.channels";

}  // namespace

std::vector<Pass> Archive::Passes(const Selection& selection) {
    try {
        std::vector<Pass> passes;
        // A pass is returned when it overlaps the range: it ends at or after `from` and starts at
        // or before `to`. An empty station matches every station through $3 = ''.
        database_->Query(
            std::string("SELECT st.callsign, ") + kPassColumns +
                " FROM passes p JOIN stations st ON st.id = p.station_id "
                "WHERE p.end_utc >= $1 AND p.start_utc <= $2 AND ($3 = '' OR st.callsign = $3) "
                "ORDER BY p.start_utc, st.callsign, p.id",
            {From(selection), To(selection), NormalizedCallsign(selection.station)},
            [&](const Row& row) {
                const PassSummary summary = SummaryOf(row, 1);
                Pass pass;
                pass.station = row.Text(0);
                pass.start = summary.start;
                pass.end = summary.end;
                pass.lines = summary.lines;
                pass.samples = summary.samples;
                pass.approximate = summary.approximate;
                std::string sources = summary.SourcesText();
                // Each line of the sources text holds a tab, and the text after the tab, up to the
                // newline, is kept as the path.
                for (std::size_t at = 0; at < sources.size();) {
                    const std::size_t end = sources.find('\n', at);
                    const std::size_t tab = sources.find('\t', at);
                    pass.sources.push_back(sources.substr(tab + 1, end - tab - 1));
                    at = end + 1;
                }
                for (int c = 0; c < kChannelCount; ++c) {
                    const PassSummary::Channel& channel =
                        summary.channels[static_cast<std::size_t>(c)];
                    // The mean is sum / count. Channels with no samples in the pass, and channels
                    // outside the selection, are left out.
                    if (channel.count > 0 && Wanted(selection, c)) {
                        pass.channels.push_back(ChannelStats{
                            c, channel.min, channel.max,
                            channel.sum / static_cast<double>(channel.count), channel.count});
                    }
                }
                passes.push_back(std::move(pass));
                return true;
            });
        return passes;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

// Calls `each(time, approximate, station id, source id, place, raw, value)` for every sample
// of `channel` within the selection's times (and station, unless `stationId` is -1), in time
// order, until it returns false. False when it did.
template <typename Each>
void Archive::ForEachSample(const Selection& selection, int channel, Each each) {
    std::int64_t stationId = -1;
    // A station that is not in the archive has no samples, so no query is run.
    if (!selection.station.empty() && (stationId = StationId(selection.station, false)) < 0) {
        return;
    }
    std::vector<Value> parameters = {From(selection), To(selection)};
    std::string sql =
        "SELECT utc, station_id, source_id, telemetry_row, approximate, readings FROM lines "
        "WHERE utc >= $1 AND utc <= $2 AND telemetry_row IN " +
        RowsOf(channel);
    if (stationId >= 0) {
        sql += " AND station_id = $3";
        parameters.emplace_back(stationId);
    }
    // Ordering by station, source and line number after utc gives a fixed order to lines that
    // share a time.
    sql += " ORDER BY utc, station_id, source_id, number";
    database_->Query(sql, parameters, [&](const Row& row) {
        const int telemetryRow = static_cast<int>(row.Int(3));
        const Readings readings = DecodeReadings(row.Bytes(5));
        // bits &= bits - 1 clears the lowest set bit, and countr_zero finds it. For example,
        // present = 0b1010 visits place 1, then place 3.
        for (unsigned bits = readings.present; bits != 0; bits &= bits - 1) {
            const int place = std::countr_zero(bits);
            // A row also carries other channels in its other places, so only places of this
            // channel are passed on.
            if (ChannelOf(telemetryRow, place) != channel) {
                continue;
            }
            const double raw = readings.raw[static_cast<std::size_t>(place)];
            const double value = ValueOf(telemetryRow, place, raw);
            // Non-finite values are skipped without a word. Check counts samples by the same rule.
            if (!std::isfinite(value)) {
                continue;
            }
            if (!each(row.Int(0), row.Int(4) != 0, row.Int(1), row.Int(2), place, raw, value)) {
                // Returning false from the row callback stops Query, so no further rows are read.
                return false;
            }
        }
        return true;
    });
}

void Archive::Samples(const Selection& selection,
                      const std::function<bool(const StoredSample&)>& each) {
    try {
        // One moment's archive, however others write meanwhile.
        Transaction reading(*database_, Transaction::Kind::Read);
        std::map<std::int64_t, std::string> stations;
        for (const Row& row : database_->All("SELECT id, callsign FROM stations")) {
            stations[row.Int(0)] = row.Text(1);
        }
        // Read before the samples: a server answers one question at a time.
        std::map<std::int64_t, std::pair<std::string, std::string>> sources;
        for (const Row& row : database_->All("SELECT id, path, content_hash FROM sources")) {
            sources[row.Int(0)] = {row.Text(1), row.Text(2)};
        }
        bool more = true;
        for (const int channel : ChannelsOf(selection)) {
            ForEachSample(selection, channel,
                          [&](UtcSeconds time, bool approximate, std::int64_t station,
                              std::int64_t sourceId, int place, double raw, double value) {
                              StoredSample sample;
                              sample.channel = channel;
                              sample.place = place;
                              sample.raw = raw;
                              sample.value = value;
                              sample.time = time;
                              sample.approximate = approximate;
                              // An id not found in the map yields an empty callsign, because
                              // operator[] inserts an empty entry for it.
                              sample.station = stations[station];
                              const auto& [path, hash] = sources[sourceId];
                              sample.sourcePath = path;
                              sample.sourceHash = hash;
                              // The callback's answer is kept in `more` so that the loop over
                              // channels also stops.
                              return more = each(sample);
                          });
            if (!more) {
                break;
            }
        }
        reading.Commit();
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::vector<Column> Archive::Series(int channel, UtcSeconds from, UtcSeconds to, int columns,
                                    const std::string& station) {
    std::vector<Column> result;
    // An empty range, no columns, or an unknown channel gives no columns.
    if (columns <= 0 || to < from || channel < 0 || channel >= kChannelCount) {
        return result;
    }
    try {
        std::int64_t stationId = -1;
        if (!station.empty() && (stationId = StationId(station, false)) < 0) {
            return result;
        }
        // Exact in whole numbers for any span of real times; in doubles beyond, where the
        // product would overflow.
        const bool exact = to - from < (std::int64_t{1} << 40) && from > kEarliest * 2 &&
                           to < kLatest * 2 && columns < (1 << 20);
        const double span = static_cast<double>(to) - static_cast<double>(from) + 1;
        const auto columnOf = [&](UtcSeconds time) {
            if (exact) {
                return static_cast<int>((time - from) * columns / (to - from + 1));
            }
            // Beyond those limits, doubles are used, and the result is clamped into 0..columns-1.
            const double column = std::floor(
                (static_cast<double>(time) - static_cast<double>(from)) * columns / span);
            return static_cast<int>(std::clamp(column, 0.0, static_cast<double>(columns - 1)));
        };
        // kPassGap is 1800 s. A day of 86400 s in 48 columns gives 1800 s per column and uses the
        // pass summaries; with 49 columns it reads the samples.
        if (span / columns >= kPassGap) {
            // A column holds whole passes: their summaries stand for their samples.
            std::map<int, Column> byColumn;
            std::vector<Value> parameters = {from, to};
            std::string sql = std::string("SELECT ") + kPassColumns +
                              " FROM passes p WHERE p.end_utc >= $1 AND p.start_utc <= $2";
            if (stationId >= 0) {
                sql += " AND p.station_id = $3";
                parameters.emplace_back(stationId);
            }
            database_->Query(sql, parameters, [&](const Row& row) {
                const PassSummary pass = SummaryOf(row, 0);
                const PassSummary::Channel& summary =
                    pass.channels[static_cast<std::size_t>(channel)];
                // A pass is skipped when it has no samples of the channel, or when that channel's
                // first to last time lies outside the range.
                if (summary.count == 0 || summary.last < from || summary.first > to) {
                    return true;
                }
                // A pass that crosses into the next column marks it too; its samples are
                // counted once, in its first column.
                const int firstColumn = columnOf(std::max(summary.first, from));
                const int lastColumn = columnOf(std::min(summary.last, to));
                for (int c = firstColumn; c <= lastColumn; ++c) {
                    // The pass's min and max widen every column it touches. Its count goes only to
                    // its first column, so column counts add up to the number of samples.
                    auto [place, isNew] =
                        byColumn.try_emplace(c, Column{c, summary.min, summary.max, 0});
                    place->second.min = std::min(place->second.min, summary.min);
                    place->second.max = std::max(place->second.max, summary.max);
                    if (c == firstColumn) {
                        place->second.count += summary.count;
                    }
                }
                return true;
            });
            // std::map iterates in key order, so the result is in ascending column order.
            for (const auto& [c, column] : byColumn) {
                result.push_back(column);
            }
            return result;
        }
        Selection selection;
        selection.from = from;
        selection.to = to;
        selection.station = station;
        ForEachSample(
            selection, channel,
            [&](UtcSeconds time, bool, std::int64_t, std::int64_t, int, double, double value) {
                const int c = columnOf(time);
                // Samples arrive in time order, so column numbers never decrease. A new Column
                // begins whenever the number changes.
                if (result.empty() || result.back().column != c) {
                    result.push_back(Column{c, value, value, 0});
                }
                Column& column = result.back();
                column.min = std::min(column.min, value);
                column.max = std::max(column.max, value);
                ++column.count;
                return true;
            });
        return result;
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, Described(failure.what()));
    }
}

std::optional<StoredSample> Archive::Nearest(int channel, UtcSeconds time, UtcSeconds within,
                                             const std::string& station) {
    if (channel < 0 || channel >= kChannelCount || within < 0) {
        // An unknown channel or a negative window yields no sample.
        return std::nullopt;
    }
    try {
        std::optional<StoredSample> nearest;
        Selection selection;
        selection.station = station;
        // The window is clamped to kEarliest and kLatest so that time ± within cannot overflow.
        selection.from = time > kEarliest + within ? time - within : kEarliest;
        selection.to = time < kLatest - within ? time + within : kLatest;
        std::int64_t sourceId = 0, stationId = 0;
        ForEachSample(selection, channel,
                      [&](UtcSeconds at, bool approximate, std::int64_t stationOf,
                          std::int64_t source, int place, double raw, double value) {
                          // Ties keep the earlier sample. For example, with time 100 and samples
                          // at 90, 105 and 120: 90 is taken, 105 replaces it, and 120 is no nearer
                          // and lies past the time, so the scan stops there.
                          if (nearest && std::abs(at - time) >= std::abs(nearest->time - time)) {
                              return at <= time;  // past the nearest: no nearer one follows
                          }
                          nearest =
                              StoredSample{channel, place, raw, value, at, approximate, {}, {}, {}};
                          sourceId = source;
                          stationId = stationOf;
                          return true;
                      });
        if (nearest) {
            // The source and station are looked up once, for the winning sample only, after the
            // scan.
            if (const auto row = database_->First(
                    "SELECT path, content_hash FROM sources WHERE id = $1", {sourceId})) {
                nearest->sourcePath = row->Text(0);
                nearest->sourceHash = row->Text(1);
            }
            if (const auto row =
                    database_->First("SELECT callsign FROM stations WHERE id = $1", {stationId})) {
                nearest->station = row->Text(0);
            }
        }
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
            {NormalizedCallsign(station)});
        // With no passes, min() gives NULL, which becomes nullopt.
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
        // This sums the sample counts recorded per source rather than counting stored readings.
        // With no sources the sum is NULL, which gives 0.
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
            // Any row of integrity_check other than "ok" marks the file damaged with the first
            // problem. The check then returns early, without the count checks.
            database_->Query("PRAGMA integrity_check", {}, [&](const Row& row) {
                if (row.Text(0) != "ok") {
                    note(row.Text(0));
                }
                return true;
            });
            if (!problems.empty()) {
                MarkDamaged(name_, problems.substr(0, problems.find('\n')));
                return problems;
            }
        }
        // All the counts below are taken from one snapshot, so they can be compared with each
        // other.
        Transaction reading(*database_, Transaction::Kind::Read);
        const auto count = [&](const std::string& sql) {
            const auto row = database_->First(sql, {});
            return row && !row->IsNull(0) ? row->Int(0) : 0;
        };
        if (const auto orphans =
                count("SELECT count(*) FROM lines l LEFT JOIN sources so ON so.id = l.source_id "
                      "WHERE so.id IS NULL")) {
            note(std::to_string(orphans) + " lines belong to no source");
        }
        std::int64_t stored = 0, lines = 0;
        // The samples are recounted with the finiteness rule of ForEachSample, so the result
        // compares directly with the sums in sources and passes.
        database_->Query("SELECT telemetry_row, readings FROM lines", {}, [&](const Row& row) {
            ++lines;
            const Readings readings = DecodeReadings(row.Bytes(1));
            for (unsigned bits = readings.present; bits != 0; bits &= bits - 1) {
                const int place = std::countr_zero(bits);
                stored += std::isfinite(ValueOf(static_cast<int>(row.Int(0)), place,
                                                readings.raw[static_cast<std::size_t>(place)]))
                              ? 1
                              : 0;
            }
            return true;
        });
        const std::int64_t counted = count("SELECT sum(samples) FROM sources");
        if (stored != counted) {
            note("the sources count " + std::to_string(counted) + " samples, the archive holds " +
                 std::to_string(stored));
        }
        if (const std::int64_t inPasses = count("SELECT sum(samples) FROM passes");
            inPasses != stored) {
            note("the passes count " + std::to_string(inPasses) + " samples, the archive holds " +
                 std::to_string(stored));
        }
        if (const std::int64_t passLines = count("SELECT sum(lines) FROM passes");
            passLines != lines) {
            note("the passes count " + std::to_string(passLines) + " lines, the archive holds " +
                 std::to_string(lines));
        }
        reading.Commit();
    } catch (const DatabaseFailure& failure) {
        // A failure is reported as a problem. For SQLite, a message that says the file is damaged
        // also sets the damage mark.
        note(failure.what());
        if (!database_->postgres() && SaysDamaged(failure.what())) {
            MarkDamaged(name_, failure.what());
        }
    }
    // A clean check of an SQLite file clears the damage mark, so Open lets the archive be written
    // again.
    if (problems.empty() && !database_->postgres()) {
        ClearDamageMark(name_);
    }
    return problems.empty() ? "ok" : problems;
}

std::string DefaultArchivePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path folder;
    // $XDG_DATA_HOME is used only when it is an absolute path. Otherwise the path is
    // $HOME/.local/share, or ./.local/share when HOME is unset.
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
    // An empty $SKELLAN_ARCHIVE counts as unset.
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return fromEnvironment;
    }
    return DefaultArchivePath();
}

bool IsServerAddress(const std::string& target) {
    // Only the URI prefixes count as a server address here. A libpq "key=value" string is treated
    // as a file path.
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::string DefaultStation() {
    const char* station = std::getenv("SKELLAN_STATION");
    // The value is returned as set, without normalizing. Callers normalize it, as
    // ArchiveStore::Store does.
    return station != nullptr ? station : "";
}

}  // namespace skellan::archive
