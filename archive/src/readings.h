#pragma once

#include <array>
#include <string>
#include <string_view>

#include "skellan/telemetry/decoder.h"

namespace skellan::archive {

// The raw readings of a line's ten groups, as the archive keeps them: two bytes a group
// for a reading of three digits, more for the rare reading of another form, none for a
// line without a row. Values are worked out from them by the calibration when asked for.
struct Readings {
    std::array<double, kGroupCount> raw{};
    unsigned present = 0;  // bit g: group g has a reading
};

std::string EncodeReadings(const DecodedLine& line);
// The same into `bytes`, whose room is used again.
void EncodeReadings(const DecodedLine& line, std::string& bytes);
Readings DecodeReadings(std::string_view bytes);

// The channel and value of group `place` of a line of `row`, as the decoder gives them.
int ChannelOf(int row, int place);
double ValueOf(int row, int place, double raw);

}  // namespace skellan::archive
