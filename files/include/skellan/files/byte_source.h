#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "skellan/files/file_error.h"

namespace skellan {

// What identifies one version of a file: a log that changed in any of these since it was
// decoded no longer matches the samples taken from it.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

// Bytes read front to back, with a way back to any earlier byte.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Up to `size` bytes from where the last read ended. 0 at the end and on failure; then
    // Failure() tells which.
    virtual std::size_t Read(char* into, std::size_t size) = 0;
    // Up to `size` bytes from `offset`, without moving the position Read goes on from.
    virtual std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) = 0;
    virtual const std::optional<FileError>& Failure() const = 0;
    // The file as it is now; nothing for bytes that are no file.
    virtual std::optional<FileStamp> Stamp() const { return std::nullopt; }
};

// Bytes already in memory, handed out at most `largestRead` at a time, so that tests and
// fuzzers can make lines cross every kind of read boundary.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes, std::size_t largestRead = SIZE_MAX)
        : bytes_(bytes), largestRead_(largestRead == 0 ? 1 : largestRead) {}

    std::size_t Read(char* into, std::size_t size) override;
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override;
    const std::optional<FileError>& Failure() const override { return failure_; }

  private:
    std::string_view bytes_;
    std::size_t largestRead_;
    std::size_t position_ = 0;
    std::optional<FileError> failure_;
};

// The bytes of another source from `begin` to `end`, as if they were all there is: for
// reading what was appended to a file since it was last read.
class SliceSource : public ByteSource {
  public:
    SliceSource(ByteSource& whole, std::uint64_t begin, std::uint64_t end)
        : whole_(whole), begin_(begin), end_(end < begin ? begin : end) {}

    std::size_t Read(char* into, std::size_t size) override;
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override;
    const std::optional<FileError>& Failure() const override { return whole_.Failure(); }

  private:
    ByteSource& whole_;
    std::uint64_t begin_;
    std::uint64_t end_;
    std::uint64_t position_ = 0;
};

}  // namespace skellan
