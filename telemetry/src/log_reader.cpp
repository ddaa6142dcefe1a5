#include "skellan/telemetry/log_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skellan {

LogReader::~LogReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::optional<FileError> LogReader::Open(const std::string& path) {
    path_ = path;
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        return FileError{"read the log", path, ReasonFor(errno != 0 ? errno : ENOENT)};
    }
    // The buffer is ours; stdio's own would only add a copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_.resize(kChunkSize);
    return std::nullopt;
}

// The first CR or LF at or after `from`, or end_. Every byte of the log passes through
// here and lines are short, so where SSE2 is there it looks at sixteen bytes at a time; a
// library call per line would cost more than the scan itself.
std::size_t LogReader::FindLineEnd(std::size_t from) {
    const char* data = buffer_.data();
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
    if (file_ == nullptr) {
        atEnd_ = true;
    }
    if (atEnd_) {
        return false;
    }
    // With nothing to keep, new data goes over the old, but only once it has arrived: the
    // last line handed out survives the empty read at the end of the file.
    std::size_t readAt = 0;
    if (begin_ < end_) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_, begin_ = 0;
        if (buffer_.size() - end_ < kChunkSize / 2) {
            buffer_.resize(buffer_.size() * 2);  // one line longer than the buffer
        }
        readAt = end_;
    }
    const std::size_t got = std::fread(buffer_.data() + readAt, 1, buffer_.size() - readAt, file_);
    if (got == 0) {
        atEnd_ = true;
        if (std::ferror(file_)) {
            error_ = FileError{"read the log", path_, ReasonFor(errno != 0 ? errno : EIO)};
        }
        return false;
    }
    if (readAt == 0) {
        begin_ = 0, scanned_ = 0;
    }
    end_ = readAt + got;
    return true;
}

bool LogReader::Next(std::string_view& line) {
    if (error_) {
        return false;
    }
    for (;;) {
        if (atStart_ && (end_ - begin_ >= 3 || atEnd_)) {
            if (end_ - begin_ >= 3 &&
                std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0) {
                begin_ += 3;
            }
            atStart_ = false;
        }
        if (skipLineFeed_ && (begin_ < end_ || atEnd_)) {
            if (begin_ < end_ && buffer_[begin_] == '\n') {
                ++begin_;
            }
            skipLineFeed_ = false;
        }
        if (!atStart_ && !skipLineFeed_) {
            const std::size_t lineEnd = FindLineEnd(begin_ + scanned_);
            if (lineEnd < end_) {
                line = std::string_view(buffer_.data() + begin_, lineEnd - begin_);
                skipLineFeed_ = buffer_[lineEnd] == '\r';
                begin_ = lineEnd + 1;
                scanned_ = 0;
                return true;
            }
            scanned_ = end_ - begin_;
            if (atEnd_) {
                if (begin_ == end_) {
                    return false;
                }
                line = std::string_view(buffer_.data() + begin_, end_ - begin_);
                begin_ = end_, scanned_ = 0;
                return true;
            }
        }
        if (!Refill() && error_) {
            return false;
        }
    }
}

}  // namespace skellan
