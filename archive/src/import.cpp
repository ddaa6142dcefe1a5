// Storing what a source gives: read once to know it (its content hash, every line's key),
// then again inside one transaction to store each line not known yet.

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

#include "damage_mark.h"
#include "database.h"
#include "line_identity.h"
#include "pass_summary.h"
#include "readings.h"
#include "sha256.h"
#include "skellan/archive/archive.h"
#include "skellan/archive/callsign.h"
#include "skellan/files/regular_file.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/receive_prefix.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::archive {
namespace {

// About how long one telemetry line takes on the air at 45.45 baud: the spacing given to
// lines whose log says nothing of when they came.
constexpr UtcSeconds kLineSeconds = 10;
constexpr std::size_t kBatchLines = 256;
// Every this many lines of a chain, a line's key is kept where a later source can find it.
constexpr std::int64_t kAnchorSpacing = 64;
// A log written to this recently may still be growing: its last line, without its end, may
// be cut, and waits for a later import.
constexpr UtcSeconds kMayStillGrow = 600;
// A batch of sources is committed after this many of them, or this long.
constexpr std::int64_t kBatchSources = 200;
constexpr auto kBatchTime = std::chrono::seconds(1);
constexpr std::uint64_t kBatchBytes = 4 << 20;

class Cancelled {};

// Hands the bytes of another source on and hashes them on the way.
class HashingSource : public ByteSource {
  public:
    explicit HashingSource(ByteSource& inner) : inner_(inner) {}
    std::size_t Read(char* into, std::size_t size) override {
        const std::size_t got = inner_.Read(into, size);
        hash_.Update(std::string_view(into, got));
        bytes_ += got;
        if (got > 0) {
            last_ = into[got - 1];
        }
        return got;
    }
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
        return inner_.ReadAt(offset, into, size);
    }
    const std::optional<FileError>& Failure() const override { return inner_.Failure(); }
    std::string Digest() { return Hex(hash_.Finish()); }
    std::uint64_t bytes() const { return bytes_; }
    // The content ends in a line without its end.
    bool endsInsideALine() const { return bytes_ > 0 && last_ != '\n' && last_ != '\r'; }

  private:
    ByteSource& inner_;
    Sha256 hash_;
    std::uint64_t bytes_ = 0;
    char last_ = '\n';
};

// A report that Save wrote: "Skellan", a rule, "complete lines:".
bool IsReport(std::string_view first, std::string_view second, std::string_view third) {
    return first == "Skellan" && second.size() >= 10 &&
           second.find_first_not_of('-') == std::string_view::npos && third == "complete lines:";
}

// Every complete line of a log, in order, a few at a time.
class LineStream {
  public:
    // `receiverText`: the text of Skellan's receiver, even without its first line.
    // `holdBackTail`: a last line without its end is left out.
    LineStream(ByteSource& source, bool receiverText, bool holdBackTail, bool atStartOfLog = true)
        : reader_(source, LogReader::kChunkSize, atStartOfLog),
          decoder_(module_, 0),
          holdBackTail_(holdBackTail) {
        decoder_.RecordLines(&lines_);
        if (receiverText) {
            decoder_.ReadAsReceiverText();
        }
    }
    // The next lines, or none at the end.
    const std::vector<DecodedLine>& Next() {
        lines_.clear();
        LogLine line;
        while (lines_.size() < kBatchLines && reader_.Next(line)) {
            if (seen_ < 3) {
                const std::string_view text = line.bytes;
                first_[static_cast<std::size_t>(seen_)] = std::string(text.substr(0, 64));
                if (seen_ == 0) {
                    header_ = ParseReceiverLogHeader(text);
                }
                ++seen_;
            }
            if (holdBackTail_ && line.end == '\0') {
                continue;
            }
            wholeLinesEnd_ = line.offset + line.length + (line.end != '\0' ? 1 : 0);
            // The channel table fills up and then takes nothing; the lines keep every value.
            decoder_.Decode(line);
        }
        return lines_;
    }
    const std::optional<FileError>& Error() const { return reader_.Error(); }
    std::uint64_t bytesRead() const { return reader_.bytesRead(); }
    // Skellan's own receiver names the kind of its log in the first line.
    std::string headerKind() const {
        if (!header_) {
            return {};
        }
        return header_->kind == ReceiverLogHeader::Source::Recording ? "recording" : "listening";
    }
    const std::optional<ReceiverLogHeader>& header() const { return header_; }
    bool isReport() const { return IsReport(first_[0], first_[1], first_[2]); }
    // Where the last line taken ends, its line end included (a CR LF's LF may follow).
    std::uint64_t wholeLinesEnd() const { return wholeLinesEnd_; }

  private:
    Module1 module_;
    LogReader reader_;
    LineDecoder decoder_;
    std::vector<DecodedLine> lines_;
    bool holdBackTail_;
    std::uint64_t wholeLinesEnd_ = 0;
    int seen_ = 0;
    std::array<std::string, 3> first_;
    std::optional<ReceiverLogHeader> header_;
};

bool IsReceiverKind(const std::string& kind) {
    return kind == "recording" || kind == "listening";
}

void Ignore(Database& database, const std::string& sql, const std::vector<Value>& values) {
    database.Query(sql, values, [](const Row&) { return true; });
}

// How far a new source's chain of untimed lines is known already, and which chain it joins.
struct ChainJoin {
    std::int64_t known = 0;  // its first `known` untimed lines are stored
    std::int64_t chain = 0;  // the chain they belong to, when known > 0
};

// The untimed lines of a source that are stored already are always its first ones: a key
// stands for every line before it. So the last known line is found from the anchors: the
// last known anchor at a multiple of the spacing by halving, then the anchors within the
// spacing after it, each followed along its source's lines as far as they agree.
ChainJoin FindChainJoin(Database& database, std::int64_t station,
                        const std::vector<std::int64_t>& keys) {
    struct Anchor {
        UtcSeconds time;
        std::int64_t source, number;
    };
    const auto anchor = [&](std::size_t place) -> std::optional<Anchor> {
        const auto row = database.First(
            "SELECT utc, source_id, number FROM chain_anchors WHERE station_id = $1 AND "
            "line_key = $2",
            {station, keys[place - 1]});
        if (!row) {
            return std::nullopt;
        }
        return Anchor{row->Int(0), row->Int(1), row->Int(2)};
    };
    const std::size_t n = keys.size();
    const auto spacing = static_cast<std::size_t>(kAnchorSpacing);
    std::size_t low = 0, high = n / spacing;
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (anchor(middle * spacing)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    const std::size_t checkpoint = low * spacing;
    ChainJoin best;
    for (std::size_t place = std::max<std::size_t>(checkpoint, 1);
         place <= std::min(checkpoint + spacing - 1, n); ++place) {
        const std::optional<Anchor> found = anchor(place);
        if (!found) {
            continue;
        }
        std::size_t reached = place;
        database.Query(
            // In the order of the table's key, so that the first rows answer.
            "SELECT line_key FROM lines WHERE utc >= $1 AND station_id = $2 AND source_id = $3 "
            "AND approximate = 1 AND (utc > $1 OR number > $4) "
            "ORDER BY utc, station_id, source_id, number LIMIT " +
                std::to_string(kAnchorSpacing),
            {found->time, station, found->source, found->number}, [&](const Row& row) {
                if (reached < n && keys[reached] == row.Int(0)) {
                    ++reached;
                    return true;
                }
                return false;
            });
        if (static_cast<std::int64_t>(reached) > best.known) {
            best.known = static_cast<std::int64_t>(reached);
            best.chain =
                database.First("SELECT chain FROM sources WHERE id = $1", {found->source})->Int(0);
        }
    }
    return best;
}

// Which of a batch's timed lines are stored already.
std::set<std::pair<UtcSeconds, std::int64_t>> StoredAlready(
    Database& database, std::int64_t station,
    const std::vector<std::pair<UtcSeconds, std::int64_t>>& wanted) {
    std::set<std::pair<UtcSeconds, std::int64_t>> stored;
    if (wanted.empty()) {
        return stored;
    }
    const auto [low, high] = std::minmax_element(wanted.begin(), wanted.end());
    const auto add = [&](const Row& row) {
        stored.emplace(row.Int(0), row.Int(1));
        return true;
    };
    if (high->first - low->first <= 86400) {
        database.Query(
            "SELECT utc, line_key FROM lines WHERE utc >= $1 AND utc <= $2 AND station_id = $3",
            {low->first, high->first, station}, add);
        return stored;
    }
    for (const auto& [time, key] : wanted) {
        database.Query(
            "SELECT utc, line_key FROM lines WHERE utc = $1 AND station_id = $2 AND line_key = "
            "$3",
            {time, station, key}, add);
    }
    return stored;
}

// Seconds since its recording started, for a line that gives only that; else -1.
std::int64_t SinceRecordingStart(const DecodedLine& line) {
    if (line.time != kNoTime || line.text.size() < 5 || line.text.compare(0, 5, "RX (+") != 0) {
        return -1;
    }
    return ParseReceivePrefix(line.text).offset;
}

}  // namespace

// A log's text, to be read from its start as often as needed.
class LogSource {
  public:
    std::string path;
    std::string kind;         // what it is, when known before reading it
    std::string contentHash;  // when known before reading it (a recording's audio)
    std::uint64_t bytes = 0;
    UtcSeconds lastLineTime = kNoTime;
    bool mayStillGrow = false;
    // The text from its start, or an error.
    std::function<std::variant<std::unique_ptr<ByteSource>, FileError>()> open;
};

bool Archive::KnownSource(const std::string& station, const std::string& contentHash) {
    try {
        return database_
            ->First(
                "SELECT 1 FROM sources so JOIN stations st ON st.id = so.station_id WHERE "
                "st.callsign = $1 AND so.content_hash = $2",
                {NormalizedCallsign(station), contentHash})
            .has_value();
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, failure.what());
    }
}

ImportResult Archive::ImportFile(const std::string& path, const ImportOptions& options,
                                 const Progress& progress) {
    ImportResult result;
    result.path = path;
    LogSource source;
    source.path = path;
    const UtcSeconds now = UtcNow();
    const std::optional<UtcSeconds> modified = ModifiedUtc(path);
    source.lastLineTime = options.lastLineTime != kNoTime ? options.lastLineTime
                                                          : std::min(modified.value_or(now), now);
    source.mayStillGrow = options.kind == "followed log" || options.kind == "listening" ||
                          (modified && *modified > now - kMayStillGrow);
    source.open = [path]() -> std::variant<std::unique_ptr<ByteSource>, FileError> {
        auto opened = RegularFile::Open(path, "read the log");
        if (auto* error = std::get_if<FileError>(&opened)) {
            return *error;
        }
        return std::unique_ptr<ByteSource>(
            std::move(std::get<std::unique_ptr<RegularFile>>(opened)));
    };
    std::error_code sizeError;
    source.bytes = std::filesystem::file_size(path, sizeError);
    return Store(source, options, progress);
}

ImportResult Archive::ImportText(const std::string& path, std::string_view text,
                                 const ImportOptions& options, const std::string& contentHash,
                                 const Progress& progress) {
    LogSource source;
    source.path = path;
    source.contentHash = contentHash;
    source.bytes = text.size();
    source.lastLineTime = options.lastLineTime != kNoTime ? options.lastLineTime : UtcNow();
    source.open = [text]() -> std::variant<std::unique_ptr<ByteSource>, FileError> {
        return std::unique_ptr<ByteSource>(std::make_unique<MemorySource>(text));
    };
    return Store(source, options, progress);
}

namespace {

bool IsGrowingKind(const std::string& kind) {
    return kind == "followed log" || kind == "listening";
}

// The SHA-256 of the first `size` bytes of `source`, or nothing when it has fewer.
std::optional<std::string> PrefixDigest(ByteSource& source, std::uint64_t size) {
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t got = source.ReadAt(
            at, buffer.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at)));
        if (got == 0) {
            return std::nullopt;
        }
        hash.Update(std::string_view(buffer.data(), got));
        at += got;
    }
    return Hex(hash.Finish());
}

// Where the last store of a growing log ended, to go on from there while the log before
// it is as it was: "OFFSET NUMBER DIGEST CHAIN GUESS", DIGEST that of the bytes before
// OFFSET, CHAIN the state of its chain of untimed lines, GUESS the time given to the last of
// them, after which the next ones go.
struct Resume {
    std::int64_t source = -1;
    std::int64_t chain = 0;
    std::string kind;
    std::uint64_t offset = 0;
    std::int64_t number = 0;
    std::string digest;
    std::string chainState;
    UtcSeconds lastGuess = kNoTime;

    std::string Text() const {
        return std::to_string(offset) + ' ' + std::to_string(number) + ' ' + digest + ' ' +
               chainState + ' ' + std::to_string(lastGuess);
    }
    bool Read(const std::string& text) {
        std::istringstream fields(text);
        return static_cast<bool>(fields >> offset >> number >> digest >> chainState >> lastGuess);
    }
};

}  // namespace

namespace {

// When a recording started whose text gives only the time since then, as near as can be
// told: as the caller knows, else from when the recording beside the text was last
// written, else from when the text itself was.
UtcSeconds RecordingStart(UtcSeconds known, const LogSource& source,
                          const std::optional<ReceiverLogHeader>& header, std::int64_t lastOffset) {
    if (known != kNoTime) {
        return known;
    }
    UtcSeconds end = source.lastLineTime;
    if (header && header->kind == ReceiverLogHeader::Source::Recording && !header->source.empty()) {
        const std::filesystem::path recording =
            std::filesystem::path(source.path).parent_path() / header->source;
        if (const std::optional<UtcSeconds> written = ModifiedUtc(recording.string())) {
            end = std::min(*written, UtcNow());
        }
    }
    return end - lastOffset;
}

}  // namespace

ImportResult Archive::Store(LogSource& source, const ImportOptions& options,
                            const Progress& progress) {
    ImportResult result;
    result.path = source.path;
    const auto report = [&](double fraction) {
        if (progress && !progress(fraction)) {
            throw Cancelled();
        }
    };
    const auto fail = [&](const std::string& reason) {
        result.status = ImportResult::Status::Failed;
        result.reason = reason;
        result.lines = result.samples = 0;
        return result;
    };
    const auto fraction = [&](std::uint64_t done) {
        return source.bytes > 0
                   ? std::min(1.0, static_cast<double>(done) / static_cast<double>(source.bytes))
                   : 0.0;
    };
    const auto open = [&]() -> std::unique_ptr<ByteSource> {
        auto opened = source.open();
        if (auto* error = std::get_if<FileError>(&opened)) {
            throw *error;
        }
        return std::move(std::get<std::unique_ptr<ByteSource>>(opened));
    };
    if (!writable_) {
        throw ArchiveError(name_, readOnlyReason_);
    }
    std::string kind = options.kind.empty() ? source.kind : options.kind;
    const std::string station = NormalizedCallsign(options.station);
    // A log that is followed or listened to is stored again and again as it grows: each
    // time only what came since, into the same source.
    const bool growing = IsGrowingKind(kind) && source.contentHash.empty();

    try {
        // What the source is known by: its content, or what of it can be stored now.
        std::string hash = source.contentHash;
        if (hash.empty()) {
            const std::unique_ptr<ByteSource> file = open();
            HashingSource hashing(*file);
            std::vector<char> buffer(1 << 16);
            while (hashing.Read(buffer.data(), buffer.size()) > 0) {
                report(0.1 * fraction(hashing.bytes()));
            }
            if (const auto& error = hashing.Failure()) {
                return fail(error->Message());
            }
            // Not the whole of this content is stored: the same bytes once the log has
            // stopped growing are another source, which stores its last line.
            hash = hashing.Digest() +
                   (source.mayStillGrow && hashing.endsInsideALine() ? "+held" : "");
            if (KnownSource(station, hash)) {
                result.status = ImportResult::Status::AlreadyKnown;
                return result;
            }
        }

        // A large source is worth a commit of its own: what came before it is stored
        // before it starts.
        if (batchOpen_ && batchSources_ > 0 &&
            (batchSources_ >= kBatchSources || source.bytes > kBatchBytes ||
             std::chrono::steady_clock::now() - batchStarted_ > kBatchTime)) {
            database_->Execute("COMMIT");
            batchSources_ = 0;
            committedParts_ = parts_;
        }
        if (batchOpen_ && batchSources_ == 0) {
            database_->BeginWrite();
            batchStarted_ = std::chrono::steady_clock::now();
        }
        // The source goes in whole or not at all: a transaction of its own, or a part of the
        // batch's undone alone.
        ++batchSources_;
        result.part = ++parts_;
        Transaction transaction(
            *database_, batchOpen_ ? Transaction::Kind::Savepoint : Transaction::Kind::Write);
        if (database_->postgres()) {
            // Two imports for one station take turns; other stations go on. Waiting, it
            // says so and can be stopped, as on a file.
            for (bool told = false;; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
                if (database_->First("SELECT pg_try_advisory_xact_lock(hashtext($1))", {station})
                        ->Text(0) == "t") {
                    break;
                }
                if (options_.interrupted && options_.interrupted()) {
                    throw DatabaseFailure("the archive is busy: another import is running");
                }
                if (!told && options_.waiting) {
                    options_.waiting();
                }
                told = true;
            }
        }
        if (backupMark_) {
            database_->Execute("PRAGMA user_version = 0");  // a backup, restored and in use
        }
        const std::int64_t stationId = StationId(station, true);

        // Where an earlier store of this growing log ended, if the log is as it was there.
        Resume resume;
        if (growing) {
            if (const auto row = database_->First(
                    "SELECT id, resume, chain, kind FROM sources WHERE station_id = $1 AND "
                    "path = $2 AND resume <> '' ORDER BY id DESC LIMIT 1",
                    {stationId, source.path});
                row && resume.Read(row->Text(1))) {
                resume.source = row->Int(0);
                resume.chain = row->Int(2);
                resume.kind = row->Text(3);
                const std::unique_ptr<ByteSource> file = open();
                if (PrefixDigest(*file, resume.offset) != resume.digest) {
                    resume = Resume{};  // cut short or replaced: a new source
                }
            }
        }
        const std::uint64_t from = resume.source >= 0 ? resume.offset : 0;
        if (resume.source >= 0) {
            kind = resume.kind;
        }
        // The text from `from` on, as if it were all there is.
        struct Text {
            std::unique_ptr<ByteSource> file;
            std::unique_ptr<SliceSource> slice;
            ByteSource& bytes() { return slice ? *slice : *file; }
        };
        const auto text = [&]() {
            Text opened{open(), nullptr};
            if (from > 0) {
                opened.slice = std::make_unique<SliceSource>(*opened.file, from, UINT64_MAX);
            }
            return opened;
        };
        LineIdentity startIdentity;
        if (resume.source >= 0 && !startIdentity.Restore(resume.chainState)) {
            resume = Resume{};
        }

        // First reading of the lines: every line's key, and what tells the times of lines
        // without one of their own.
        std::vector<std::int64_t> untimedKeys, timedKeys;
        LineIdentity identity = startIdentity;
        UtcSeconds firstTime = kNoTime;
        std::int64_t lastOffset = -1;
        std::optional<ReceiverLogHeader> header;
        {
            Text opened = text();
            LineStream stream(opened.bytes(), IsReceiverKind(kind), source.mayStillGrow, from == 0);
            for (;;) {
                const std::vector<DecodedLine>& lines = stream.Next();
                if (stream.isReport()) {
                    result.status = ImportResult::Status::NotALog;
                    result.reason = "Cannot import \"" + source.path +
                                    "\": it is a report that Skellan wrote, not a log";
                    return result;
                }
                if (lines.empty()) {
                    break;
                }
                for (const DecodedLine& line : lines) {
                    (line.time == kNoTime ? untimedKeys : timedKeys)
                        .push_back(identity.Key(line.text, line.time));
                    if (line.time != kNoTime && firstTime == kNoTime) {
                        firstTime = line.time;
                    }
                    lastOffset = std::max(lastOffset, SinceRecordingStart(line));
                }
                report(0.1 + 0.25 * fraction(from + stream.bytesRead()));
            }
            if (stream.Error()) {
                return fail(stream.Error()->Message());
            }
            header = stream.header();
            if (kind.empty()) {
                kind = !stream.headerKind().empty() ? stream.headerKind()
                       : !timedKeys.empty()         ? "receive log"
                                                    : "log";
            }
        }

        std::int64_t sourceId = resume.source;
        if (sourceId < 0) {
            database_->Query(
                "INSERT INTO sources (station_id, kind, path, content_hash, bytes, imported_at) "
                "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (station_id, content_hash) DO "
                "NOTHING RETURNING id",
                {stationId, kind, source.path, hash, static_cast<std::int64_t>(source.bytes),
                 UtcNow()},
                [&](const Row& row) {
                    sourceId = row.Int(0);
                    return true;
                });
            if (sourceId < 0) {
                result.status = ImportResult::Status::AlreadyKnown;
                return result;  // the transaction rolls back: nothing was written
            }
        }
        const ChainJoin join = resume.source >= 0
                                   ? ChainJoin{0, resume.chain}
                                   : FindChainJoin(*database_, stationId, untimedKeys);
        const std::int64_t chain = resume.source >= 0 ? resume.chain
                                   : join.known > 0   ? join.chain
                                                      : sourceId;
        const std::int64_t untimedBefore = startIdentity.chainLength();
        const UtcSeconds recordingStart =
            lastOffset < 0 ? kNoTime
                           : RecordingStart(options.recordingStart, source, header, lastOffset);

        // Second reading: every line not known yet.
        Text opened = text();
        HashingSource hashing(opened.bytes());
        LineStream stream(hashing, IsReceiverKind(kind), source.mayStillGrow, from == 0);
        auto lines =
            database_->Insert("lines", {"utc", "station_id", "source_id", "number", "telemetry_row",
                                        "approximate", "line_key", "readings"});
        auto anchors = database_->Insert("chain_anchors",
                                         {"station_id", "line_key", "utc", "source_id", "number"});
        PassCollector passes;
        const auto untimed = static_cast<std::int64_t>(untimedKeys.size());
        std::int64_t number = resume.number, untimedSeen = 0;
        std::size_t timedSeen = 0;
        std::uint64_t storedEnd = from;  // after the last whole line read
        UtcSeconds lastGuess = resume.lastGuess;
        UtcSeconds lastTime = kNoTime;  // of the last line with a time of its own
        std::vector<std::pair<UtcSeconds, std::int64_t>> timed;
        std::vector<Value> row(8);
        row[7] = Blob{};
        for (;;) {
            const std::vector<DecodedLine>& batch = stream.Next();
            storedEnd = from + stream.wholeLinesEnd();
            if (batch.empty()) {
                break;
            }
            // A log that grew since the first reading is found out below; meanwhile its
            // extra lines have no keys.
            if (untimedSeen + timedSeen + batch.size() > untimedKeys.size() + timedKeys.size()) {
                result.changedWhileRead = true;
                break;
            }
            timed.clear();
            for (std::size_t i = 0, t = timedSeen; i < batch.size(); ++i) {
                if (batch[i].time != kNoTime) {
                    timed.emplace_back(batch[i].time, timedKeys[t++]);
                }
            }
            const auto stored = StoredAlready(*database_, stationId, timed);
            for (const DecodedLine& line : batch) {
                ++number;
                const bool guessed = line.time == kNoTime;
                std::int64_t key = 0;
                UtcSeconds time = line.time;
                if (guessed) {
                    const std::int64_t place = ++untimedSeen;
                    key = untimedKeys[static_cast<std::size_t>(place - 1)];
                    if (place <= join.known) {
                        continue;
                    }
                    if (const std::int64_t offset = SinceRecordingStart(line); offset >= 0) {
                        time = recordingStart + offset;
                    } else if (firstTime != kNoTime) {
                        // A line without its prefix among lines with theirs: the time of the
                        // line before it that has one.
                        time = lastTime != kNoTime ? lastTime : firstTime;
                    } else {
                        time = source.lastLineTime - (untimed - place) * kLineSeconds;
                        if (resume.lastGuess != kNoTime) {
                            // After the lines of the earlier stores, in the order of the chain.
                            time = std::max(time, resume.lastGuess + place * kLineSeconds);
                        }
                        lastGuess = time;
                    }
                    const std::int64_t inChain = untimedBefore + place;
                    if (place == join.known + 1 || inChain % kAnchorSpacing == 0) {
                        anchors->Add({stationId, key, time, sourceId, number});
                    }
                } else {
                    key = timedKeys[timedSeen++];
                    lastTime = time;
                    if (stored.count({time, key}) > 0) {
                        continue;
                    }
                }
                // One row, its room used again from line to line.
                row[0] = time;
                row[1] = stationId;
                row[2] = sourceId;
                row[3] = number;
                row[4] = std::int64_t{line.row};
                row[5] = std::int64_t{guessed ? 1 : 0};
                row[6] = key;
                EncodeReadings(line, std::get<Blob>(row[7]).bytes);
                lines->Add(row);
                // Lines whose times are guesses of the source as a whole make passes of
                // their own chain; lines timed by their neighbours go with them.
                const bool ownGuess = guessed && firstTime == kNoTime;
                passes.Add(ownGuess ? chain : 0, time, guessed, line, source.path);
                ++result.lines;
                result.samples += line.groupCount;
            }
            report(0.35 + 0.6 * fraction(from + stream.bytesRead()));
        }
        lines->Finish();
        anchors->Finish();
        if (stream.Error()) {
            return fail(stream.Error()->Message());
        }
        if (result.changedWhileRead ||
            (source.contentHash.empty() && resume.source < 0 &&
             hashing.Digest() + (source.mayStillGrow && hashing.endsInsideALine() ? "+held" : "") !=
                 hash)) {
            result.changedWhileRead = true;
            return fail("Cannot import \"" + source.path +
                        "\": it changed while it was read; import it again");
        }
        Resume next;
        if (growing) {
            const std::unique_ptr<ByteSource> file = open();
            const std::optional<std::string> digest = PrefixDigest(*file, storedEnd);
            if (!digest) {
                result.changedWhileRead = true;
                return fail("Cannot import \"" + source.path +
                            "\": it changed while it was read; import it again");
            }
            next.offset = storedEnd;
            next.number = number;
            next.digest = *digest;
            next.chainState = identity.State();
            next.lastGuess = lastGuess;
        }
        Ignore(*database_,
               "UPDATE sources SET lines = lines + $1, samples = samples + $2, chain = $3, "
               "resume = $4, bytes = $5 WHERE id = $6",
               {result.lines, result.samples, chain, growing ? next.Text() : std::string(),
                static_cast<std::int64_t>(growing ? storedEnd : source.bytes), sourceId});
        passes.Store(*database_, stationId);
        report(1.0);
        transaction.Commit();
        if (!batchOpen_) {
            committedParts_ = parts_;
        }
        backupMark_ = false;
        result.status = result.lines > 0 || number == 0 ? ImportResult::Status::Added
                                                        : ImportResult::Status::AlreadyKnown;
        return result;
    } catch (const Cancelled&) {
        result.status = ImportResult::Status::Cancelled;
        result.lines = result.samples = 0;
        return result;
    } catch (const FileError& error) {
        return fail(error.Message());
    } catch (const std::bad_alloc&) {
        return fail("Cannot import \"" + source.path + "\": not enough memory");
    } catch (const DatabaseFailure& failure) {
        if (!database_->postgres() && SaysDamaged(failure.what())) {
            MarkDamaged(name_, failure.what());
            writable_ = false;
        }
        throw ArchiveError(name_, failure.what());
    }
}

}  // namespace skellan::archive
