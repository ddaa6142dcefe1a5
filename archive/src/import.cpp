// Storing what a source gives: read once to know it (its content hash, how many lines have
// no time of their own), then again inside one transaction to store each line not known yet.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>

#include "database.h"
#include "line_identity.h"
#include "sha256.h"
#include "skellan/archive/archive.h"
#include "skellan/files/regular_file.h"
#include "skellan/recording/decode_recording.h"
#include "skellan/recording/recording_log.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_reader.h"
#include "skellan/telemetry/receiver_log_header.h"

namespace skellan::archive {
namespace {

// About how long one telemetry line takes on the air at 45.45 baud: the spacing given to
// lines whose log says nothing of when they came.
constexpr UtcSeconds kLineSeconds = 10;
// Lines stored with one statement: many for a server, where each statement is a round trip;
// few for a file, where a long statement is only memory.
constexpr std::size_t kServerBatchLines = 200;
constexpr std::size_t kFileBatchLines = 16;

class Cancelled {};

UtcSeconds Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<UtcSeconds> ModifiedTime(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<UtcSeconds>(status.st_mtim.tv_sec);
}

// Hands the bytes of another source on and hashes them on the way.
class HashingSource : public ByteSource {
  public:
    explicit HashingSource(ByteSource& inner) : inner_(inner) {}
    std::size_t Read(char* into, std::size_t size) override {
        const std::size_t got = inner_.Read(into, size);
        hash_.Update(std::string_view(into, got));
        bytes_ += got;
        return got;
    }
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
        return inner_.ReadAt(offset, into, size);
    }
    const std::optional<FileError>& Failure() const override { return inner_.Failure(); }
    std::string Digest() { return Hex(hash_.Finish()); }
    std::uint64_t bytes() const { return bytes_; }

  private:
    ByteSource& inner_;
    Sha256 hash_;
    std::uint64_t bytes_ = 0;
};

// Skellan's own receiver names the kind of its log in the first line.
std::string KindFromHeader(std::string_view firstLine) {
    const std::optional<ReceiverLogHeader> header = ParseReceiverLogHeader(firstLine);
    if (!header) {
        return {};
    }
    return header->kind == ReceiverLogHeader::Source::Recording ? "recording" : "listening";
}

// Every complete line of a log, in order, a few at a time.
class LineStream {
  public:
    // `receiverText`: the text of Skellan's receiver, even without its first line.
    LineStream(ByteSource& source, std::size_t batch, bool receiverText)
        : reader_(source), decoder_(module_, 0), batch_(batch) {
        decoder_.RecordLines(&lines_);
        if (receiverText) {
            decoder_.ReadAsReceiverText();
        }
    }
    // The next lines, or none at the end.
    const std::vector<DecodedLine>& Next() {
        lines_.clear();
        LogLine line;
        while (lines_.size() < batch_ && reader_.Next(line)) {
            if (first_) {
                kind_ = KindFromHeader(line.bytes);
                first_ = false;
            }
            // The channel table fills up and then takes nothing; the lines keep every value.
            decoder_.Decode(line);
        }
        return lines_;
    }
    const std::optional<FileError>& Error() const { return reader_.Error(); }
    std::uint64_t bytesRead() const { return reader_.bytesRead(); }
    const std::string& headerKind() const { return kind_; }

  private:
    Module1 module_;
    LogReader reader_;
    LineDecoder decoder_;
    std::vector<DecodedLine> lines_;
    std::size_t batch_;
    bool first_ = true;
    std::string kind_;
};

bool IsReceiverKind(const std::string& kind) {
    return kind == "recording" || kind == "listening";
}

std::string Placeholders(std::size_t rows, std::size_t columns) {
    std::string text;
    std::size_t n = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        text += r == 0 ? "(" : ",(";
        for (std::size_t c = 0; c < columns; ++c, ++n) {
            text += (c == 0 ? "$" : ",$") + std::to_string(n);
        }
        text += ')';
    }
    return text;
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
    // The text from its start, or an error.
    std::function<std::variant<std::unique_ptr<ByteSource>, FileError>()> open;
};

ImportResult Archive::ImportFile(const std::string& path, const ImportOptions& options,
                                 const Progress& progress) {
    ImportResult result;
    result.path = path;
    if (recording::IsRecordingName(path)) {
        // The audio is what is known: a recording imported again is not decoded again.
        auto opened = RegularFile::Open(path, "read the recording");
        if (auto* error = std::get_if<FileError>(&opened)) {
            result.reason = error->Message();
            return result;
        }
        HashingSource hashing(*std::get<std::unique_ptr<RegularFile>>(opened));
        std::vector<char> buffer(1 << 16);
        while (hashing.Read(buffer.data(), buffer.size()) > 0) {
        }
        if (const auto& error = hashing.Failure()) {
            result.reason = error->Message();
            return result;
        }
        const std::string hash = hashing.Digest();
        try {
            const std::string station = options.station;
            if (database_->First("SELECT 1 FROM sources so JOIN stations st ON st.id = "
                                 "so.station_id WHERE st.callsign = $1 AND so.content_hash = $2",
                                 {station, hash})) {
                result.status = ImportResult::Status::AlreadyKnown;
                return result;
            }
        } catch (const DatabaseFailure& failure) {
            throw ArchiveError(name_, failure.what());
        }
        const recording::RecordingDecode decoded = recording::DecodeRecording(
            path, [&](double fraction) { return !progress || progress(0.8 * fraction); });
        if (decoded.cancelled) {
            result.status = ImportResult::Status::Cancelled;
            return result;
        }
        if (!decoded.result) {
            result.reason = decoded.error ? decoded.error->Message() : "cannot decode it";
            return result;
        }
        ImportOptions recordingOptions = options;
        if (recordingOptions.kind.empty()) {
            recordingOptions.kind = "recording";
        }
        if (recordingOptions.lastLineTime == kNoTime) {
            recordingOptions.lastLineTime = std::min(ModifiedTime(path).value_or(Now()), Now());
        }
        return ImportText(path, decoded.result->text, recordingOptions, hash, [&](double fraction) {
            return !progress || progress(0.8 + 0.2 * fraction);
        });
    }
    LogSource source;
    source.path = path;
    source.lastLineTime = options.lastLineTime != kNoTime
                              ? options.lastLineTime
                              : std::min(ModifiedTime(path).value_or(Now()), Now());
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
    source.lastLineTime = options.lastLineTime != kNoTime ? options.lastLineTime : Now();
    source.open = [text]() -> std::variant<std::unique_ptr<ByteSource>, FileError> {
        return std::unique_ptr<ByteSource>(std::make_unique<MemorySource>(text));
    };
    return Store(source, options, progress);
}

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
        return result;
    };
    const auto fraction = [&](std::uint64_t done) {
        return source.bytes > 0
                   ? std::min(1.0, static_cast<double>(done) / static_cast<double>(source.bytes))
                   : 0.0;
    };

    try {
        // First reading: what the source is, and how many lines come without a time.
        std::string hash;
        std::int64_t untimed = 0;
        std::string kind = options.kind.empty() ? source.kind : options.kind;
        bool anyTimed = false;
        {
            auto opened = source.open();
            if (auto* error = std::get_if<FileError>(&opened)) {
                return fail(error->Message());
            }
            HashingSource hashing(*std::get<std::unique_ptr<ByteSource>>(opened));
            LineStream stream(hashing, kServerBatchLines, IsReceiverKind(kind));
            for (;;) {
                const std::vector<DecodedLine>& lines = stream.Next();
                if (lines.empty()) {
                    break;
                }
                for (const DecodedLine& line : lines) {
                    if (line.time == kNoTime) {
                        ++untimed;
                    } else {
                        anyTimed = true;
                    }
                }
                report(0.3 * fraction(stream.bytesRead()));
            }
            if (stream.Error()) {
                return fail(stream.Error()->Message());
            }
            hash = source.contentHash.empty() ? hashing.Digest() : source.contentHash;
            if (kind.empty()) {
                kind = !stream.headerKind().empty() ? stream.headerKind()
                       : anyTimed                   ? "receive log"
                                                    : "log";
            }
        }

        Transaction transaction(*database_);
        if (database_->postgres()) {
            // Two imports for one station take turns; other stations go on.
            database_->Query("SELECT pg_advisory_xact_lock(hashtext($1))", {options.station},
                             [](const Row&) { return true; });
        }
        const std::int64_t station = StationId(options.station, true);
        std::int64_t sourceId = -1;
        database_->Query(
            "INSERT INTO sources (station_id, kind, path, content_hash, bytes, imported_at) "
            "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (station_id, content_hash) DO NOTHING "
            "RETURNING id",
            {station, kind, source.path, hash, static_cast<std::int64_t>(source.bytes), Now()},
            [&](const Row& row) {
                sourceId = row.Int(0);
                return true;
            });
        if (sourceId < 0) {
            result.status = ImportResult::Status::AlreadyKnown;
            return result;  // the transaction rolls back: nothing was written
        }

        // Second reading: every line not known yet, with its samples.
        auto opened = source.open();
        if (auto* error = std::get_if<FileError>(&opened)) {
            return fail(error->Message());
        }
        HashingSource hashing(*std::get<std::unique_ptr<ByteSource>>(opened));
        LineStream stream(hashing, database_->postgres() ? kServerBatchLines : kFileBatchLines,
                          IsReceiverKind(kind));
        LineIdentity identity;
        std::int64_t number = 0;
        std::int64_t untimedSeen = 0;
        UtcSeconds earliest = kNoTime, latest = kNoTime;
        const UtcSeconds lastLine = source.lastLineTime;
        std::vector<Value> lineValues;
        std::vector<Value> sampleValues;
        for (;;) {
            const std::vector<DecodedLine>& lines = stream.Next();
            if (lines.empty()) {
                break;
            }
            lineValues.clear();
            std::vector<UtcSeconds> times;
            std::vector<bool> approximate;
            for (const DecodedLine& line : lines) {
                ++number;
                const bool guessed = line.time == kNoTime;
                const UtcSeconds time =
                    guessed ? lastLine - (untimed - 1 - untimedSeen++) * kLineSeconds : line.time;
                times.push_back(time);
                approximate.push_back(guessed);
                lineValues.insert(lineValues.end(), {station, identity.Key(line), sourceId, number,
                                                     std::int64_t{line.row}, time,
                                                     std::int64_t{guessed ? 1 : 0}, line.text});
            }
            std::vector<std::pair<std::int64_t, std::int64_t>> added;  // number, line id
            database_->Query(
                "INSERT INTO lines (station_id, line_key, source_id, number, telemetry_row, utc, "
                "approximate, line_text) VALUES " +
                    Placeholders(lines.size(), 8) +
                    " ON CONFLICT (station_id, line_key) DO NOTHING RETURNING number, id",
                lineValues, [&](const Row& row) {
                    added.emplace_back(row.Int(0), row.Int(1));
                    return true;
                });
            sampleValues.clear();
            std::size_t samples = 0;
            const std::int64_t firstNumber = number - static_cast<std::int64_t>(lines.size()) + 1;
            for (const auto& [lineNumber, lineId] : added) {
                const auto index = static_cast<std::size_t>(lineNumber - firstNumber);
                const DecodedLine& line = lines[index];
                for (int g = 0; g < line.groupCount; ++g) {
                    const DecodedLine::Group& group = line.groups[static_cast<std::size_t>(g)];
                    sampleValues.insert(sampleValues.end(),
                                        {std::int64_t{group.channel}, times[index], station, lineId,
                                         std::int64_t{group.place}, group.raw, group.value,
                                         std::int64_t{approximate[index] ? 1 : 0}});
                    ++samples;
                }
                earliest = earliest == kNoTime ? times[index] : std::min(earliest, times[index]);
                latest = latest == kNoTime ? times[index] : std::max(latest, times[index]);
            }
            if (samples > 0) {
                database_->Query(
                    "INSERT INTO samples (channel, utc, station_id, line_id, place, raw, value, "
                    "approximate) VALUES " +
                        Placeholders(samples, 8),
                    sampleValues, [](const Row&) { return true; });
            }
            result.lines += static_cast<std::int64_t>(added.size());
            result.samples += static_cast<std::int64_t>(samples);
            report(0.3 + 0.65 * fraction(stream.bytesRead()));
        }
        if (stream.Error()) {
            return fail(stream.Error()->Message());
        }
        if (source.contentHash.empty() && hashing.Digest() != hash) {
            result.changedWhileRead = true;
            return fail("Cannot import \"" + source.path +
                        "\": it changed while it was read; import it again");
        }
        database_->Query("UPDATE sources SET lines = $1, samples = $2 WHERE id = $3",
                         {result.lines, result.samples, sourceId}, [](const Row&) { return true; });
        if (earliest != kNoTime) {
            RebuildPasses(station, earliest, latest);
        }
        report(1.0);
        transaction.Commit();
        result.status = result.samples > 0 || number == 0 ? ImportResult::Status::Added
                                                          : ImportResult::Status::AlreadyKnown;
        return result;
    } catch (const Cancelled&) {
        result.status = ImportResult::Status::Cancelled;
        result.lines = result.samples = 0;
        return result;
    } catch (const std::bad_alloc&) {
        return fail("Cannot import \"" + source.path + "\": not enough memory");
    } catch (const DatabaseFailure& failure) {
        throw ArchiveError(name_, failure.what());
    }
}

}  // namespace skellan::archive
