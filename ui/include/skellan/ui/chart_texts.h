#pragma once

#include <QString>
#include <span>

#include "skellan/telemetry/channel_table.h"

namespace skellan::ui {

// "Sample 12: 14.51 V at 2026-12-12 22:15Z", without " at ..." when the time is unknown.
QString ReadoutText(int sample, double value, const QString& unit, UtcSeconds time);

// "min 13.20 V   max 14.51 V   mean 13.88 V"; empty for no samples.
QString StatisticsText(std::span<const double> values, const QString& unit);

}  // namespace skellan::ui
