#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skellan/files/byte_source.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/receive_prefix.h"

namespace skellan {

// One line of a log, without its end. A line longer than the reader's buffer is not held:
// `bytes` is then only its start, and the reader has looked at the rest on the way through.
struct LogLine {
    std::string_view bytes;
    bool whole = true;
    std::uint64_t offset = 0;  // of its first byte in the source
    std::uint64_t length = 0;  // of the whole line, in bytes
    bool utf8 = false;         // for a line that is not whole: all of it is valid UTF-8
    char end = '\0';           // what ended it: '\n', '\r' (a CR LF too), or nothing yet
};

// `out` becomes the line's bytes with every "Ø" replaced by "0", in the line's own
// encoding; for a long line, its kept start.
void AssignWithZeroReplaced(std::string& out, const LogLine& line);

// How many bytes of a long line are kept: enough for a receive prefix and every column
// that decides anything, even when each of them is a four-byte UTF-8 character.
inline constexpr std::size_t kLongLineHeadBytes = kLongestReceivePrefix + 4 * kTelemetryColumns;

// Streams a log line by line through a fixed buffer, so memory stays the same whatever
// the log's size and its lines' lengths. CR LF, LF alone and CR alone each end a line; a
// last line without an end is still a line; a UTF-8 byte-order mark at the start is
// skipped.
class LogReader {
  public:
    static constexpr std::size_t kChunkSize = 1 << 16;

    // `bufferSize` is for tests that make lines cross buffer boundaries. A source that
    // starts in the middle of a log (`atStartOfLog` false) has no byte-order mark.
    explicit LogReader(ByteSource& source, std::size_t bufferSize = kChunkSize,
                       bool atStartOfLog = true);
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // For a log still being written: where the source ends now is only where the writer
    // has got to. A last line without an end is held back until its end arrives, as are a
    // lone CR's possible LF and a byte-order mark's first bytes; each later Next reads on
    // from where the source ended, so no byte is read twice, however long the line. A long
    // line keeps only its head while it waits, as it does when it is read whole.
    void ReadAsItGrows() { growing_ = true; }
    bool growing() const { return growing_; }

    // The next line. Its bytes stay valid until the next call, and the last line's stay
    // valid after the call that returns false, unless the reader reads as the log grows.
    bool Next(LogLine& line);

    // Hands every byte of a line to `piece` in order, reading a long one again from the
    // source. False when reading failed or `piece` returned false.
    bool ForEachPiece(const LogLine& line, const std::function<bool(std::string_view)>& piece);

    // Set when reading stopped on an error rather than at the end of the source.
    const std::optional<FileError>& Error() const { return source_.Failure(); }
    // Bytes taken from the source so far.
    std::uint64_t bytesRead() const { return consumed_ + end_; }

  private:
    bool Refill();
    std::size_t FindLineEnd(std::size_t from) const;
    void TakeIntoLongLine(std::size_t from, std::size_t to);
    void EndLine(std::size_t lineEnd);

    ByteSource& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::uint64_t consumed_ = 0;  // bytes of the source before buffer_[0]
    std::size_t begin_ = 0;       // start of the unread data
    std::size_t scanned_ = 0;     // bytes from begin_ known to hold no line end
    std::size_t end_ = 0;         // end of the data read so far
    bool atEnd_ = false;          // never, while the source may grow
    bool growing_ = false;
    bool atStart_ = true;
    bool skipLineFeed_ = false;  // the last line ended in CR: a following LF belongs to it

    // The line being streamed through because it does not fit into the buffer.
    bool inLongLine_ = false;
    std::array<char, kLongLineHeadBytes> head_{};
    std::size_t headSize_ = 0;
    std::uint64_t longOffset_ = 0;
    std::uint64_t longLength_ = 0;
    Utf8Validator longUtf8_;
};

}  // namespace skellan
