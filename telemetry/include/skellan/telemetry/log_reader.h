#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skellan/telemetry/file_error.h"

namespace skellan {

// Bytes for fread to fill. Unlike std::vector<char>, it does not first zero a whole chunk
// that a short log never uses.
class ReadBuffer {
  public:
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    char& operator[](std::size_t i) { return bytes_[i]; }
    // Keeps the bytes that fit.
    void resize(std::size_t size) {
        auto bigger = std::make_unique_for_overwrite<char[]>(size);
        if (bytes_) {
            std::memcpy(bigger.get(), bytes_.get(), std::min(size, size_));
        }
        bytes_ = std::move(bigger);
        size_ = size;
    }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// Streams a log line by line in fixed-size chunks, so memory follows the longest line,
// not the size of the log. CR LF, LF alone and CR alone each end a line; a last line
// without an end is still a line; a UTF-8 byte-order mark at the start is skipped.
class LogReader {
  public:
    LogReader() = default;
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    std::optional<FileError> Open(const std::string& path);

    // The next line without its end. The view stays valid until the next call, and the
    // last line's view stays valid after the call that returns false.
    bool Next(std::string_view& line);

    // Set when reading stopped on an error rather than at the end of the file.
    const std::optional<FileError>& Error() const { return error_; }

    static constexpr std::size_t kChunkSize = 1 << 16;

  private:
    bool Refill();
    std::size_t FindLineEnd(std::size_t from);

    std::FILE* file_ = nullptr;
    std::string path_;
    ReadBuffer buffer_;
    std::size_t begin_ = 0;    // start of the unread data
    std::size_t scanned_ = 0;  // bytes from begin_ known to hold no line end
    std::size_t end_ = 0;      // end of the data read so far
    bool atEnd_ = false;
    bool atStart_ = true;
    bool skipLineFeed_ = false;  // the last line ended in CR: a following LF belongs to it
    std::optional<FileError> error_;
};

}  // namespace skellan
