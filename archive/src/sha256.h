#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace skellan::archive {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256, fed in pieces: what recognises a source by its content.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(std::string_view bytes);
    Digest Finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// SHA-256 of a few bytes at once.
Digest Sha256Of(std::string_view bytes);

// Lower-case hexadecimal of the first `bytes` bytes of a digest.
std::string Hex(const Digest& digest, std::size_t bytes = 32);

}  // namespace skellan::archive
