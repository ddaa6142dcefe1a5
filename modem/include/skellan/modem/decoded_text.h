#pragma once

#include <string>

namespace skellan::modem {

enum class LineKind {
    kText,       // chatter, as received
    kTelemetry,  // a telemetry line whose every reading was decided
    kWithheld,   // a telemetry line with a reading in doubt, marked so a log reader skips it
};

// A received line, without its line end.
struct DecodedLine {
    std::string text;
    LineKind kind = LineKind::kText;
    // When its last character ended on the air: seconds of audio since the first sample
    // pushed into the receiver.
    double endSeconds = 0;
};

// One character as soon as it is received, before its line is decided; '\n' ends a line.
struct DecodedCharacter {
    char character = 0;
    float confidence = 0;  // posterior probability of its code, 0..1
};

// A withheld line starts with this mark, so column 1 is not "-", and shows kUndecided for
// each reading digit (or row id) that could not be decided.
inline constexpr char kWithheldMark = '?';
inline constexpr char kUndecided = '?';

}  // namespace skellan::modem
