#include "skellan/telemetry/log_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace skellan {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t ZeroBytes(std::uint64_t word) {
    return (word - kOnes) & ~word & kHighBits;
}

// Position of the first CR or LF in [from, to), or `to`. Eight bytes at a time: lines are
// short and this runs over every byte of the log.
std::size_t FindLineEnd(const char* data, std::size_t from, std::size_t to) {
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (ZeroBytes(word ^ (kOnes * '\n')) | ZeroBytes(word ^ (kOnes * '\r'))) {
            break;
        }
    }
    for (; i < to; ++i) {
        if (data[i] == '\n' || data[i] == '\r') {
            return i;
        }
    }
    return to;
}

}  // namespace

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

bool LogReader::Refill() {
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
            const std::size_t lineEnd = FindLineEnd(buffer_.data(), begin_ + scanned_, end_);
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
