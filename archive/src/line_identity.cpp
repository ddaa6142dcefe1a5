#include "line_identity.h"

#include "sha256.h"

namespace skellan::archive {
namespace {

constexpr std::size_t kKeyBytes = 16;

std::string_view Bytes(const std::array<std::uint8_t, 32>& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

std::string LineIdentity::Key(const DecodedLine& line) {
    Sha256 hash;
    if (line.time == kNoTime) {
        hash.Update("chained\n");
        hash.Update(Bytes(chain_));
        hash.Update(line.text);
        chain_ = hash.Finish();
        return Hex(chain_, kKeyBytes);
    }
    if (line.time != lastTime_) {
        seenThisTime_.clear();
        lastTime_ = line.time;
    }
    const int before = seenThisTime_[line.text]++;
    hash.Update("timed\n");
    hash.Update(std::to_string(line.time) + "\n" + std::to_string(before) + "\n");
    hash.Update(line.text);
    return Hex(hash.Finish(), kKeyBytes);
}

}  // namespace skellan::archive
