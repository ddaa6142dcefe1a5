/*
 * Packs a decoded line's raw group readings into the compact byte form the archive stores, unpacks
 * that form again, and maps a row and group place to a channel and a calibrated value through the
 * decoder's table. The packed form is kGroupCount two-byte codes indexed by place, followed by a
 * tail that holds the extra bytes of readings that are not whole numbers from 0 to 999.
 * DecodeReadings walks the codes in place order and takes each reading's extra bytes from the tail
 * in that order.
 */
#include "readings.h"

#include "little_endian.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "skellan/telemetry/calibration.h"

namespace skellan::archive {
namespace {

// Each of the three codes is above 999, so none can be mistaken for a stored three-digit reading.
constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr std::uint16_t kHundredths = 0xFFFE;  // four bytes follow: the reading times 100
constexpr std::uint16_t kDouble = 0xFFFD;      // eight bytes follow: the reading itself

}  // namespace

// Convenience form that returns a fresh string.
std::string EncodeReadings(const DecodedLine& line) {
    std::string bytes;
    EncodeReadings(line, bytes);
    return bytes;
}

void EncodeReadings(const DecodedLine& line, std::string& bytes) {
    bytes.clear();
    // A line with no groups encodes to no bytes, and DecodeReadings turns anything shorter than
    // the code block into no readings.
    if (line.groupCount == 0) {
        return;
    }
    std::array<std::uint16_t, kGroupCount> codes;
    codes.fill(kAbsent);
    std::string tail;  // rare: only a reading of another form has one
    for (int g = 0; g < line.groupCount; ++g) {
        const DecodedLine::Group& group = line.groups[static_cast<std::size_t>(g)];
        const double raw = group.raw;
        std::uint16_t& code = codes[static_cast<std::size_t>(group.place)];
        // A whole number from 0 to 999 is its own code with no tail bytes; for example 42 is
        // stored as the code 42.
        if (raw >= 0 && raw <= 999 && raw == std::floor(raw)) {
            code = static_cast<std::uint16_t>(raw);
            continue;
        }
        // A field read leniently: a sign, a point, fewer digits.
        const double hundredths = std::round(raw * 100);
        // Hundredths are used only when they fit an int32 (2e9 is below 2,147,483,647) and read
        // back exactly. For example -1.5 gives -150 in four bytes, while 0.123 rounds to 12, which
        // reads back as 0.12, so it takes eight bytes as a double.
        if (std::abs(hundredths) < 2e9 && hundredths / 100 == raw) {
            code = kHundredths;
            PutBytes(tail, static_cast<std::uint32_t>(static_cast<std::int32_t>(hundredths)), 4);
        } else {
            code = kDouble;
            PutDouble(tail, raw);
        }
    }
    // Every place gets its code, kAbsent for places that no group filled.
    for (const std::uint16_t code : codes) {
        PutBytes(bytes, code, 2);
    }
    bytes += tail;
}

Readings DecodeReadings(std::string_view bytes) {
    Readings readings;
    if (bytes.size() < 2 * kGroupCount) {
        return readings;
    }
    // The tail starts right after the fixed block of codes.
    std::size_t at = 2 * kGroupCount;
    for (int g = 0; g < kGroupCount; ++g) {
        std::size_t here = 2 * static_cast<std::size_t>(g);
        const auto code = static_cast<std::uint16_t>(TakeBytes(bytes, here, 2));
        if (code == kAbsent) {
            continue;
        }
        double raw = code;
        if (code == kHundredths) {
            raw = static_cast<std::int32_t>(static_cast<std::uint32_t>(TakeBytes(bytes, at, 4))) /
                  100.0;
        } else if (code == kDouble) {
            raw = TakeDouble(bytes, at);
        }
        readings.raw[static_cast<std::size_t>(g)] = raw;
        // For example, readings in groups 0 and 3 give present = 0b1001 = 9.
        readings.present |= 1u << g;
    }
    return readings;
}

// Both functions index DecodeTable[row][place] without a bounds check, so the row and place must
// be within the table.
int ChannelOf(int row, int place) {
    return DecodeTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(place)].target;
}

double ValueOf(int row, int place, double raw) {
    return Convert(DecodeTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(place)],
                   raw);
}

}  // namespace skellan::archive
