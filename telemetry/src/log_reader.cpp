#include "skellan/telemetry/log_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skellan {
namespace {

// The buffer must hold a byte-order mark and a CR LF; anything smaller is only good for
// making reads tiny, which the source can do by itself.
constexpr std::size_t kSmallestBuffer = 16;

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

LogReader::LogReader(ByteSource& source, std::size_t bufferSize, bool atStartOfLog)
    : source_(source),
      buffer_(new char[std::max(bufferSize, kSmallestBuffer)]),
      capacity_(std::max(bufferSize, kSmallestBuffer)),
      atStart_(atStartOfLog) {}

// The first CR or LF at or after `from`, or end_. Every byte of the log passes through
// here and lines are short, so where SSE2 is there it looks at sixteen bytes at a time; a
// library call per line would cost more than the scan itself.
std::size_t LogReader::FindLineEnd(std::size_t from) const {
    const char* data = buffer_.get();
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; i + 16 <= end_; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int found = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn)));
        if (found != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
        }
    }
#endif
    for (; i < end_; ++i) {
        if (data[i] == '\n' || data[i] == '\r') {
            return i;
        }
    }
    return end_;
}

bool LogReader::Refill() {
    if (atEnd_) {
        return false;
    }
    if (begin_ == end_) {
        // Nothing to keep. New data goes over the old, but only once it has arrived: the
        // last line handed out survives the empty read at the end of the source.
        consumed_ += end_;
        begin_ = end_ = scanned_ = 0;
    } else if (end_ == capacity_) {
        // The unread start of a line moves to the front to make room; the reader never
        // asks for more while a whole buffer of one line is waiting.
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        consumed_ += begin_;
        end_ -= begin_, begin_ = 0;
    }
    const std::size_t got = source_.Read(buffer_.get() + end_, capacity_ - end_);
    if (got == 0) {
        atEnd_ = !growing_;
        return false;
    }
    end_ += got;
    return true;
}

void LogReader::TakeIntoLongLine(std::size_t from, std::size_t to) {
    const std::string_view bytes(buffer_.get() + from, to - from);
    const std::size_t headPart = std::min(bytes.size(), head_.size() - headSize_);
    std::memcpy(head_.data() + headSize_, bytes.data(), headPart);
    headSize_ += headPart;
    longLength_ += bytes.size();
    longUtf8_.Feed(bytes);
}

void LogReader::EndLine(std::size_t lineEnd) {
    skipLineFeed_ = lineEnd < end_ && buffer_[lineEnd] == '\r';
    begin_ = std::min(lineEnd + 1, end_);
    scanned_ = 0;
}

bool LogReader::Next(LogLine& line) {
    if (Error()) {
        return false;
    }
    for (;;) {
        if (atStart_) {
            // Known as soon as the first bytes are there or differ from a mark's.
            const std::size_t have = std::min<std::size_t>(end_ - begin_, 3);
            const bool mark = std::memcmp(buffer_.get() + begin_, kByteOrderMark, have) == 0;
            if (have == 3 || atEnd_ || !mark) {
                begin_ += have == 3 && mark ? 3 : 0;
                atStart_ = false;
            }
        }
        if (skipLineFeed_ && (begin_ < end_ || atEnd_)) {
            if (begin_ < end_ && buffer_[begin_] == '\n') {
                ++begin_;
            }
            skipLineFeed_ = false;
        }
        if (!atStart_ && !skipLineFeed_) {
            const std::size_t lineEnd = FindLineEnd(begin_ + scanned_);
            if (inLongLine_ && (lineEnd < end_ || atEnd_)) {
                TakeIntoLongLine(begin_, lineEnd);
                line = LogLine{std::string_view(head_.data(), headSize_),
                               false,
                               longOffset_,
                               longLength_,
                               longUtf8_.Finish(),
                               lineEnd < end_ ? buffer_[lineEnd] : '\0'};
                inLongLine_ = false;
                EndLine(lineEnd);
                return true;
            }
            if (lineEnd < end_) {
                line = LogLine{std::string_view(buffer_.get() + begin_, lineEnd - begin_),
                               true,
                               consumed_ + begin_,
                               lineEnd - begin_,
                               false,
                               buffer_[lineEnd]};
                EndLine(lineEnd);
                return true;
            }
            if (atEnd_) {
                if (begin_ == end_) {
                    return false;
                }
                line = LogLine{std::string_view(buffer_.get() + begin_, end_ - begin_), true,
                               consumed_ + begin_, end_ - begin_};
                begin_ = end_, scanned_ = 0;
                return true;
            }
            scanned_ = end_ - begin_;
            if (inLongLine_ || (begin_ == 0 && end_ == capacity_)) {
                // The line fills the buffer: its bytes go through, only its head stays.
                if (!inLongLine_) {
                    inLongLine_ = true;
                    headSize_ = 0;
                    longOffset_ = consumed_ + begin_;
                    longLength_ = 0;
                    longUtf8_ = Utf8Validator();
                }
                TakeIntoLongLine(begin_, end_);
                begin_ = end_, scanned_ = 0;
            }
        }
        if (!Refill() && (Error() || growing_)) {
            return false;  // a growing source: the rest waits for the next call
        }
    }
}

void AssignWithZeroReplaced(std::string& out, const LogLine& line) {
    out.clear();
    ZeroReplacer replacer(line.whole ? IsUtf8(line.bytes) : line.utf8);
    replacer.Append(out, line.bytes);
    replacer.Finish(out);
}

bool LogReader::ForEachPiece(const LogLine& line,
                             const std::function<bool(std::string_view)>& piece) {
    if (line.whole) {
        return piece(line.bytes);
    }
    std::array<char, 1 << 14> chunk;
    for (std::uint64_t done = 0; done < line.length;) {
        const std::size_t want = std::min<std::uint64_t>(chunk.size(), line.length - done);
        const std::size_t got = source_.ReadAt(line.offset + done, chunk.data(), want);
        if (got == 0) {
            return false;  // an error, or the source shrank under us
        }
        if (!piece(std::string_view(chunk.data(), got))) {
            return false;
        }
        done += got;
    }
    return true;
}

}  // namespace skellan
