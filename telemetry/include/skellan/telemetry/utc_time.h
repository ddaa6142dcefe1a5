#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "skellan/telemetry/channel_table.h"

namespace skellan {

// Seconds since 1970-01-01 00:00 UTC of a date and time of the proleptic Gregorian
// calendar. The fields are not checked.
UtcSeconds UtcFromCivil(int year, int month, int day, int hour, int minute, int second = 0);

// Now, to the second.
UtcSeconds UtcNow();
// When the file `path` names was last written, when that can be told.
std::optional<UtcSeconds> ModifiedUtc(const std::string& path);

// Whether the fields name a moment of the calendar: a day that its month has (in leap
// years too), hour 0 to 23, minute and second 0 to 59, or second 60 at 23:59, where a leap
// second goes.
bool IsCivilTime(int year, int month, int day, int hour, int minute, int second = 0);

// "2026-12-12", "2026-12-12 22:15", "2026-12-12T22:15", "2026-12-12T22:15:07Z": a date,
// optionally "T" or one space and a time with or without its seconds, then optionally "Z".
// Nothing else is taken: no sign, no blank around it, nothing after it, no day that its
// month does not have. A date alone is the start of its day, or with `endOfDay` its last
// second; a time without seconds likewise its minute's first or last second.
std::optional<UtcSeconds> ParseUtcTime(std::string_view text, bool endOfDay = false);

// "2026-12-12 22:15Z", the seconds left out when they are zero.
std::string FormatUtc(UtcSeconds time);
// ISO 8601 for spreadsheets: "2026-12-12T22:15:00Z".
std::string FormatUtcIso(UtcSeconds time);

// The first date and time in `text` (a recording's file name, or the date its recorder
// wrote into it) that says it is UTC, or kNoTime. Recorders write it in many ways:
//   "pass_20261212_221507Z.wav", "20261212-2215Z", "2026-12-12T22:15:07Z",
//   "2026-12-12 22-15-07 UTC", "2026-12-12T22:15:07+00:00"
// A time without such a mark is a local time of an unknown place and is not taken.
UtcSeconds UtcTimeInText(std::string_view text);

}  // namespace skellan
