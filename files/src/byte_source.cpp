#include "skellan/files/byte_source.h"

#include <algorithm>
#include <cstring>

namespace skellan {

std::size_t MemorySource::Read(char* into, std::size_t size) {
    const std::size_t got = ReadAt(position_, into, std::min(size, largestRead_));
    position_ += got;
    return got;
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    if (offset >= bytes_.size()) {
        return 0;
    }
    const std::size_t got = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, got);
    return got;
}

}  // namespace skellan
