#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace skellan::archive {

// SHA-256 (FIPS 180-4), fed in pieces: what recognises a source and a line by content.
class Sha256 {
  public:
    Sha256();
    void Update(std::string_view bytes);
    std::array<std::uint8_t, 32> Finish();

  private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;
};

// Lower-case hexadecimal of the first `bytes` bytes of a digest.
std::string Hex(const std::array<std::uint8_t, 32>& digest, std::size_t bytes = 32);

}  // namespace skellan::archive
