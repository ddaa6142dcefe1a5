#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "character_slot.h"

namespace skellan::modem {

// A telemetry line is sixty figures "-" row group value ... and CR LF, whatever shift codes
// noise made of it.
inline constexpr std::size_t kTelemetryBodySlots = 60;
inline constexpr std::size_t kTelemetryLineSlots = kTelemetryBodySlots + 2;  // and CR LF

struct TelemetryLineDecision {
    std::string text;    // sixty columns; kUndecided for each digit in doubt
    bool sound = false;  // every reading is right with high probability: let through
};

// Decides whether the characters from `bodyStart` on (sixty, and CR LF when `withLineEnd`)
// are a telemetry line: where its hyphens and ids fit, its row is the likeliest of the six
// and each reading digit the likeliest of the ten digit codes. Nothing when they do not fit.
// A group is shown where it is right with at least 0.9995 as a whole: its three digits, each
// over the ten digit codes, and its place in the line, which its hyphen, its ids and the
// hyphen after it tell (a character lost or added puts other characters there). Of a group
// not shown, a digit is shown where it alone is right with at least 0.99983.
std::optional<TelemetryLineDecision> DecideTelemetryLine(const std::deque<CharacterSlot>& slots,
                                                         std::size_t bodyStart, bool withLineEnd);

}  // namespace skellan::modem
