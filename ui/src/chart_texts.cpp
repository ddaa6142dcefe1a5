/*
 * Builds the texts shown over the channel chart: the readout of one sample and the minimum,
 * maximum and mean of a stretch of samples. Every number goes through FormatValue and is followed
 * by a space and the unit when the channel has one.
 */
#include "skellan/ui/chart_texts.h"

#include <algorithm>
#include <numeric>

#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::ui {
namespace {

QString WithUnit(double value, const QString& unit) {
    const QString number = QString::fromStdString(FormatValue(value));
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

}  // namespace

// The time is added only when the sample has one; kNoTime leaves just the sample number and its
// value.
QString ReadoutText(int sample, double value, const QString& unit, UtcSeconds time) {
    QString text = QStringLiteral("Sample %1: %2").arg(sample).arg(WithUnit(value, unit));
    if (time != kNoTime) {
        text += QStringLiteral(" at ") + QString::fromStdString(FormatUtc(time));
    }
    return text;
}

// An empty stretch gives an empty text, which the chart shows as nothing; the mean is the plain
// sum divided by the count.
QString StatisticsText(std::span<const double> values, const QString& unit) {
    if (values.empty()) {
        return {};
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    return QStringLiteral("min %1   max %2   mean %3")
        .arg(WithUnit(*low, unit), WithUnit(*high, unit), WithUnit(mean, unit));
}

}  // namespace skellan::ui
