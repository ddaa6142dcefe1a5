#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace skellan::archive {

// The archive's packed fields: numbers of `size` bytes, least significant first.
inline void PutBytes(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// Reads on from `at`; bytes past the end read as zero.
inline std::uint64_t TakeBytes(std::string_view bytes, std::size_t& at, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size && at < bytes.size(); ++i, ++at) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << (8 * i);
    }
    return value;
}

inline void PutDouble(std::string& bytes, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutBytes(bytes, bits, 8);
}

inline double TakeDouble(std::string_view bytes, std::size_t& at) {
    const std::uint64_t bits = TakeBytes(bytes, at, 8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace skellan::archive
