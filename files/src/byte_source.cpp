/*
 * Sequential and positioned reads over bytes held in memory and over a window of another source.
 * Each Read goes through ReadAt at the current position and advances that position by what came
 * back, so a zero result marks the end.
 */
#include "skellan/files/byte_source.h"

#include <algorithm>
#include <cstring>

namespace skellan {

std::size_t MemorySource::Read(char* into, std::size_t size) {
    // Caps each sequential read at largestRead_, so callers see short reads even before the end;
    // ReadAt itself is not capped.
    const std::size_t got = ReadAt(position_, into, std::min(size, largestRead_));
    position_ += got;
    return got;
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    if (offset >= bytes_.size()) {
        return 0;
    }
    // Clamps the copy to the bytes left: with 10 bytes held, offset 7 and a request of 5, it
    // copies 3.
    const std::size_t got = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, got);
    return got;
}

std::size_t SliceSource::Read(char* into, std::size_t size) {
    const std::size_t got = ReadAt(position_, into, size);
    position_ += got;
    return got;
}

std::size_t SliceSource::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    // Offsets are relative to begin_; reading at or past the window's length returns 0 without
    // touching whole_.
    if (offset >= end_ - begin_) {
        return 0;
    }
    return whole_.ReadAt(
        begin_ + offset, into,
        static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - begin_ - offset)));
}

}  // namespace skellan
