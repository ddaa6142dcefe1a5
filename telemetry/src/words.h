#pragma once

// Eight bytes of a line looked at as one 64-bit word, for the checks that run over every
// byte of a log.

#include <cstdint>
#include <cstring>

namespace skellan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t LoadWord(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

inline void StoreWord(char* bytes, std::uint64_t word) {
    std::memcpy(bytes, &word, 8);
}

}  // namespace skellan
