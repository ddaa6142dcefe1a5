#pragma once

#include <string>

#include "skellan/telemetry/channel_table.h"

namespace skellan {

// Seconds since 1970-01-01 00:00 UTC of a date and time of the proleptic Gregorian
// calendar. The fields are not checked.
UtcSeconds UtcFromCivil(int year, int month, int day, int hour, int minute, int second = 0);

// "2026-12-12 22:15Z", the seconds left out when they are zero.
std::string FormatUtc(UtcSeconds time);
// ISO 8601 for spreadsheets: "2026-12-12T22:15:00Z".
std::string FormatUtcIso(UtcSeconds time);

}  // namespace skellan
