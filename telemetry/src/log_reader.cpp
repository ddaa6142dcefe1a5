#include "skellan/telemetry/log_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skellan {
namespace {}  // namespace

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

#if defined(__SSE2__)

// Sixteen bytes at a time: every byte of the log passes through here, and lines are short,
// so a library call per line costs more than the scan itself.
std::size_t LogReader::FindLineEnd(std::size_t from) {
    const char* data = buffer_.data();
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    std::size_t i = from;
    for (; i + 16 <= end_; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int found = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn)));
        if (found != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
        }
    }
    for (; i < end_; ++i) {
        if (data[i] == '\n' || data[i] == '\r') {
            return i;
        }
    }
    return end_;
}

#else

// memchr is the fastest portable scan. Each character's next position is remembered, so
// that every byte is looked at about once per character even where lines end in CR LF.
std::size_t LogReader::FindLineEnd(std::size_t from) {
    const auto next = [&](char wanted) {
        const void* found = std::memchr(buffer_.data() + from, wanted, end_ - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data())
                     : end_;
    };
    if (nextLineFeed_ == kUnknown || nextLineFeed_ < from) {
        nextLineFeed_ = next('\n');
    }
    if (nextCarriageReturn_ == kUnknown || nextCarriageReturn_ < from) {
        nextCarriageReturn_ = next('\r');
    }
    return std::min(nextLineFeed_, nextCarriageReturn_);
}

#endif

bool LogReader::Refill() {
    nextLineFeed_ = nextCarriageReturn_ = kUnknown;
    if (file_ == nullptr) {
        atEnd_ = true;
    }
    if (atEnd_) {
        return false;
    }
    if (begin_ == end_) {
        // Nothing is kept: read over the old data only once new data has arrived, so the
        // last line handed out survives an empty read at the end of the file.
        const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (got == 0) {
            atEnd_ = true;
            if (std::ferror(file_)) {
                error_ = FileError{"read the log", path_, ReasonFor(errno != 0 ? errno : EIO)};
            }
            return false;
        }
        begin_ = 0, scanned_ = 0, end_ = got;
        return true;
    }
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_, begin_ = 0;
    }
    if (buffer_.size() - end_ < kChunkSize / 2) {
        buffer_.resize(buffer_.size() * 2);  // one line longer than the buffer
    }
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (got == 0) {
        atEnd_ = true;
        if (std::ferror(file_)) {
            error_ = FileError{"read the log", path_, ReasonFor(errno != 0 ? errno : EIO)};
        }
        return false;
    }
    end_ += got;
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
