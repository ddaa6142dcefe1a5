/*
 * Turns each line into a 64-bit key taken from a SHA-256 digest. A timed line hashes its time, its
 * text and how many equal lines came before it at that time. An untimed line hashes its text onto
 * the digest of the untimed lines before it, and State and Restore carry that chain between uses.
 */
#include "line_identity.h"

#include <cctype>

namespace skellan::archive {
namespace {

// Reads the digest's first eight bytes with the first as most significant, so a digest starting
// 0x80 gives a negative key.
std::int64_t KeyOf(const Digest& digest) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        key = key << 8 | digest[i];
    }
    return static_cast<std::int64_t>(key);
}

}  // namespace

std::int64_t LineIdentity::Key(std::string_view text, UtcSeconds time) {
    buffer_.clear();
    if (time == kNoTime) {
        // The leading tags keep a chained input and a timed input apart.
        buffer_ += "chained\n";
        buffer_.append(reinterpret_cast<const char*>(chain_.data()), chain_.size());
        buffer_ += text;
        chain_ = Sha256Of(buffer_);
        ++chainLength_;
        return KeyOf(chain_);
    }
    // Counts restart whenever the time changes, so a repeat is counted only among consecutive
    // lines of one time.
    if (time != lastTime_) {
        seenThisTime_.clear();
        lastTime_ = time;
    }
    auto seen = seenThisTime_.find(text);
    if (seen == seenThisTime_.end()) {
        seen = seenThisTime_.emplace(std::string(text), 0).first;
    }
    // The first line with a given text at a time gets 0 and the second gets 1, so each copy gets
    // its own key.
    const int before = seen->second++;
    buffer_ += "timed\n";
    buffer_ += std::to_string(time) + "\n" + std::to_string(before) + "\n";
    buffer_ += text;
    return KeyOf(Sha256Of(buffer_));
}

std::string LineIdentity::State() const {
    return std::to_string(chainLength_) + ':' + Hex(chain_);
}

bool LineIdentity::Restore(std::string_view state) {
    const std::size_t colon = state.find(':');
    // The text must be exactly the count, a colon and two hex digits per digest byte.
    if (colon == std::string_view::npos || state.size() != colon + 1 + 2 * chain_.size()) {
        return false;
    }
    std::int64_t length = 0;
    for (const char c : state.substr(0, colon)) {
        if (c < '0' || c > '9') {
            return false;
        }
        length = length * 10 + (c - '0');
    }
    const std::string_view hex = state.substr(colon + 1);
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        unsigned byte = 0;
        for (const char c : hex.substr(2 * i, 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            byte = byte << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        chain_[i] = static_cast<std::uint8_t>(byte);
    }
    chainLength_ = length;
    return true;
}

std::int64_t KeyFromHex(std::string_view hex) {
    std::uint64_t key = 0;
    // Reads at most sixteen digits, which are the first eight digest bytes, the same bytes KeyOf
    // uses.
    for (std::size_t i = 0; i < 16 && i < hex.size(); ++i) {
        const char c = hex[i];
        key = key << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return static_cast<std::int64_t>(key);
}

}  // namespace skellan::archive
