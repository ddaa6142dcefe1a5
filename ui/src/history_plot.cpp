/*
 * Draws archive history as a time-series chart, with a time axis along the bottom and up to two
 * value axes, one on each side. It turns wheel, drag, double-click and hover into range changes,
 * reset requests and tooltip readouts. The owner sets zoom limits with SetLimits and the shown
 * range with SetRange, then passes in traces whose columns are already binned one per pixel of
 * PlotArea's width; paintEvent only draws them. Wheel and drag move the range through MoveTo,
 * which keeps it inside the limits, and emit rangeChanged only when the range really moved, so the
 * owner can fetch new columns. Hover asks the owner's readout function for text about the time
 * under the cursor.
 */
#include "skellan/ui/history_plot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::ui {
namespace {

using archive::kPassGap;

// Pixel margins around the plot area: the left and right hold the two value axes' labels, and the
// bottom holds the tick labels plus a line with the full start and end times.
constexpr int kLeft = 64, kRight = 64, kTop = 12, kBottom = 44;
// The shortest range a zoom goes to.
constexpr UtcSeconds kShortest = 60;
// No time is taken beyond this, about 35,000 years either way: far enough for any
// archive, near enough that no sum of two of them overflows.
constexpr UtcSeconds kFarthest = std::int64_t{1} << 40;

UtcSeconds Bounded(UtcSeconds time) {
    return std::clamp(time, -kFarthest, kFarthest);
}

// Seconds worked out in double, as a time.
UtcSeconds Seconds(double seconds) {
    // NaN becomes zero, and everything else is clamped before rounding, so llround always gets a
    // value that fits.
    if (std::isnan(seconds)) {
        return 0;
    }
    return static_cast<UtcSeconds>(std::llround(
        std::clamp(seconds, -static_cast<double>(kFarthest), static_cast<double>(kFarthest))));
}

// A pixel position worked out in double, well inside what int and the painter take.
int Pixel(double x) {
    // NaN becomes 0, and anything else is pinned to a million pixels either way before the
    // conversion to int.
    return std::isnan(x) ? 0 : static_cast<int>(std::clamp(x, -1e6, 1e6));
}

// A step between ticks of about `rough`, 1, 2 or 5 times a power of ten.
double NiceStep(double rough) {
    // Example: rough 37 gives power 10 and tries 10, 20 and 50, returning 50; rough 7 gives power
    // 1 and returns 10 through the factor 10; rough 0.3 returns 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    return 10 * power;
}

// A tick spacing, and which slice of the ISO time text labels its ticks. With the sample text,
// {60, 5, 11} shows "22:15", {3 * 3600, 11, 5} shows "12-12T22:15", {86400, 5, 5} shows "12-12"
// and {365 * 86400, 4, 0} shows "2026".
struct TimeStep {
    UtcSeconds seconds;
    int textLength;  // how much of "2026-12-12T22:15:07Z" a label shows
    int textStart;
};

// Steps of the time axis; months and years are taken as 30 and 365 days, near enough for
// where a tick goes, and each label still says its own date.
constexpr TimeStep kTimeSteps[] = {
    {60, 5, 11},
    {300, 5, 11},
    {900, 5, 11},
    {3600, 5, 11},
    {3 * 3600, 11, 5},
    {6 * 3600, 11, 5},
    {12 * 3600, 11, 5},
    {86400, 5, 5},
    {7 * 86400, 10, 0},
    {30 * 86400, 10, 0},
    {91 * 86400, 7, 0},
    {365 * 86400, 4, 0},
    {5 * 365 * 86400, 4, 0},
};

}  // namespace

// Mouse tracking lets mouseMoveEvent show readouts while no button is held. The limits start as
// wide as time allows, so wheel and drag are unconstrained until the owner calls SetLimits.
HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HistoryPlot"));
    setMouseTracking(true);
    setMinimumSize(400, 240);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    SetLimits(-kFarthest, kFarthest);
}

void HistoryPlot::SetRange(UtcSeconds from, UtcSeconds to) {
    // from_ stops one second short of the bound, so to_, at least from_ + 1, still fits. This
    // keeps to_ above from_, which keeps the divisions by to_ - from_ in TimeAt, DrawTimeAxis and
    // wheelEvent away from zero. There is no repaint here; SetTraces calls update.
    from_ = std::min(Bounded(from), kFarthest - 1);
    to_ = std::max(Bounded(to), from_ + 1);
}

void HistoryPlot::SetLimits(UtcSeconds earliest, UtcSeconds latest) {
    // The same rule with a gap of kShortest, so the limits always span at least one shortest zoom.
    earliest_ = std::min(Bounded(earliest), kFarthest - kShortest);
    latest_ = std::max(Bounded(latest), earliest_ + kShortest);
}

void HistoryPlot::MoveTo(double from, double span) {
    const double earliest = static_cast<double>(earliest_), latest = static_cast<double>(latest_);
    // When the span fits inside the limits, the start is clamped so the whole range stays inside
    // them: with limits 0 to 1000 and span 300, a start of 900 becomes 700. A span wider than the
    // limits stays where the caller put it. Nothing is emitted here; callers compare the old range
    // with the new one and emit rangeChanged themselves.
    if (span <= latest - earliest) {
        from = std::clamp(from, earliest, latest - span);
    }
    from_ = Seconds(from);
    to_ = std::max(Seconds(from + span), from_ + 1);
}

void HistoryPlot::SetTraces(std::vector<Trace> traces) {
    traces_ = std::move(traces);
    update();
}

void HistoryPlot::SetReadout(std::function<QString(UtcSeconds, UtcSeconds)> readout) {
    readout_ = std::move(readout);
}

// Never less than one pixel each way, so a squeezed widget gives no zero divisor to TimeAt,
// columns or the axis code.
QRect HistoryPlot::PlotArea() const {
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
                 std::max(1, height() - kTop - kBottom));
}

// One archive column per pixel of plot width; the owner asks the archive for exactly this many.
int HistoryPlot::columns() const {
    return PlotArea().width();
}

UtcSeconds HistoryPlot::TimeAt(int x) const {
    const QRect area = PlotArea();
    // A linear map from pixel to time: with the area starting at 64, 600 wide and showing 0 to
    // 600, pixel 364 is fraction 0.5 and time 300. Pixels outside the area give times outside the
    // range.
    const double fraction = (static_cast<double>(x) - area.left()) / area.width();
    return Seconds(static_cast<double>(from_) + fraction * static_cast<double>(to_ - from_));
}

std::optional<std::pair<double, double>> HistoryPlot::AxisRange(int axis) const {
    // Covers the min and max of every column of the traces on this axis; it stays nullopt when
    // none of them has a column, and paintEvent then skips the axis.
    std::optional<std::pair<double, double>> range;
    for (const Trace& trace : traces_) {
        if (trace.axis != axis) {
            continue;
        }
        for (const archive::Column& column : trace.columns) {
            if (!range) {
                range = std::make_pair(column.min, column.max);
            }
            range->first = std::min(range->first, column.min);
            range->second = std::max(range->second, column.max);
        }
    }
    if (range) {
        auto& [low, high] = *range;
        // Pads 5% each way, so 10 to 20 becomes 9.5 to 20.5. A flat series gets one unit each way
        // instead, which also keeps the range height in paintEvent and DrawValueAxis above zero.
        const double margin = high - low < 1e-9 ? 1.0 : (high - low) * 0.05;
        low -= margin;
        high += margin;
    }
    return range;
}

void HistoryPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = PlotArea();
    painter.setPen(QColor(0xc0, 0xc0, 0xc0));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    DrawTimeAxis(painter, area);
    if (traces_.empty()) {
        painter.setPen(Qt::darkGray);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("Choose channels on the left"));
        return;
    }
    bool any = false;
    // Axis 0 is drawn on the left and axis 1 on the right, each with its own value scale.
    for (int axis = 0; axis < 2; ++axis) {
        const auto range = AxisRange(axis);
        if (!range) {
            continue;
        }
        DrawValueAxis(painter, area, axis, range->first, range->second);
        // Maps the axis's low value to the bottom pixel row and its high value to the top row.
        const auto y = [&](double value) {
            return area.bottom() -
                   (value - range->first) / (range->second - range->first) * (area.height() - 1);
        };
        for (const Trace& trace : traces_) {
            if (trace.axis != axis) {
                continue;
            }
            painter.setPen(QPen(trace.colour, 1.5));
            painter.setBrush(trace.colour);
            // Columns closer than a pass's gap belong to one pass and are joined up; a
            // longer stretch without samples is the time between passes and stays empty.
            const double secondsPerColumn =
                static_cast<double>(to_ - from_) / std::max(1, area.width());
            // previous restarts for each trace, so joining lines never connect two channels.
            const archive::Column* previous = nullptr;
            for (const archive::Column& column : trace.columns) {
                // Set by any column at all, so "No samples" appears only when traces exist but
                // none has a column in this range.
                any = true;
                const double x = area.left() + column.column + 0.5;
                const double top = y(column.max), bottom = y(column.min);
                // A column whose min and max fall within one pixel is drawn as a dot; otherwise it
                // is a vertical bar from min to max.
                if (bottom - top < 1.0) {
                    painter.drawEllipse(QPointF(x, (top + bottom) / 2), 1.5, 1.5);
                } else {
                    painter.drawLine(QPointF(x, top), QPointF(x, bottom));
                }
                // Joins the midpoints of neighbouring columns. Example: 3600 seconds over 600
                // pixels is 6 seconds a column, so columns 10 and 40 are 180 seconds apart and are
                // joined only if kPassGap is at least that.
                if (previous != nullptr &&
                    (column.column - previous->column) * secondsPerColumn <= kPassGap) {
                    painter.drawLine(QPointF(area.left() + previous->column + 0.5,
                                             y((previous->min + previous->max) / 2)),
                                     QPointF(x, y((column.min + column.max) / 2)));
                }
                previous = &column;
            }
        }
    }
    if (!any) {
        painter.setPen(Qt::darkGray);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No samples in this time range"));
    }
}

void HistoryPlot::DrawTimeAxis(QPainter& painter, const QRect& area) const {
    const double span = static_cast<double>(to_ - from_);
    // About one tick label per 90 pixels, and at least two.
    const int wanted = std::max(2, area.width() / 90);
    const TimeStep* step = &kTimeSteps[std::size(kTimeSteps) - 1];
    // Takes the shortest step that needs no more than wanted ticks. With wanted 10 and a two-day
    // span of 172800 seconds, 3 hours would give 16 ticks and 6 hours gives 8, so 6 hours is used.
    for (const TimeStep& candidate : kTimeSteps) {
        if (span / static_cast<double>(candidate.seconds) <= wanted) {
            step = &candidate;
            break;
        }
    }
    // Beyond the longest step, its multiples: never more ticks than there is room for.
    const UtcSeconds stepSeconds =
        step->seconds *
        std::max<UtcSeconds>(
            1, Seconds(std::ceil(span / static_cast<double>(step->seconds) / wanted)));
    // With no step fitting, the longest one is multiplied: a span of about 100 years over wanted
    // 10 is about 20 five-year steps, so ceil(20 / 10) gives ten-year ticks.
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font());
    // The first tick is the first multiple of the step after from_, so ticks fall on round clock
    // times counted from the epoch.
    UtcSeconds tick = (from_ / stepSeconds + 1) * stepSeconds;
    // Steps of 30 days and longer start at the first midnight after from_ instead. The double
    // modulo keeps this right before 1970, where % leaves a negative remainder: from_ = -3600
    // gives remainder 82800, and the tick lands at 0.
    if (stepSeconds >= 30 * 86400) {
        tick = from_ - ((from_ % 86400) + 86400) % 86400 + 86400;  // at midnight
    }
    for (; tick <= to_; tick += stepSeconds) {
        const int x = area.left() + Pixel(static_cast<double>(tick - from_) / span * area.width());
        painter.setPen(QColor(0xe4, 0xe4, 0xe4));
        painter.drawLine(x, area.top() + 1, x, area.bottom() - 1);
        painter.setPen(Qt::black);
        painter.drawLine(x, area.bottom(), x, area.bottom() + 4);
        // textStart and textLength cut the part of the time text this step's labels show.
        const QString label = QString::fromStdString(FormatUtcIso(tick).substr(
            static_cast<std::size_t>(step->textStart), static_cast<std::size_t>(step->textLength)));
        painter.drawText(x - metrics.horizontalAdvance(label) / 2,
                         area.bottom() + 6 + metrics.ascent(), label);
    }
    const QString first = QString::fromStdString(FormatUtc(from_));
    const QString last = QString::fromStdString(FormatUtc(to_));
    // The full start and end times and the "UTC" title sit on a second line, one text height below
    // the tick labels.
    const int base = area.bottom() + 8 + metrics.height() + metrics.ascent();
    painter.setPen(Qt::darkGray);
    painter.drawText(area.left(), base, first);
    painter.drawText(area.right() - metrics.horizontalAdvance(last), base, last);
    const QString title = QStringLiteral("UTC");
    painter.drawText(area.center().x() - metrics.horizontalAdvance(title) / 2, base, title);
}

void HistoryPlot::DrawValueAxis(QPainter& painter, const QRect& area, int axis, double low,
                                double high) const {
    const QFontMetrics metrics(font());
    // Aims at one value tick per 50 pixels, at least two, rounded to 1, 2 or 5 times a power of
    // ten by NiceStep.
    const double step = NiceStep((high - low) / std::max(2, area.height() / 50));
    painter.setPen(Qt::black);
    // Ticks start at the first multiple of step at or above low, so the labels are round numbers.
    for (double tick = std::ceil(low / step) * step; tick <= high; tick += step) {
        const int y =
            area.bottom() - static_cast<int>((tick - low) / (high - low) * (area.height() - 1));
        // Only the left axis draws gridlines, so two axes never lay two unrelated grids over each
        // other.
        if (axis == 0) {
            painter.setPen(QColor(0xe4, 0xe4, 0xe4));
            painter.drawLine(area.left() + 1, y, area.right() - 1, y);
            painter.setPen(Qt::black);
        }
        const QString label =
            QString::fromStdString(FormatValue(std::abs(tick) < step / 1e6 ? 0.0 : tick));
        const int x =
            axis == 0 ? area.left() - 6 - metrics.horizontalAdvance(label) : area.right() + 6;
        painter.drawLine(axis == 0 ? area.left() - 4 : area.right(), y,
                         axis == 0 ? area.left() : area.right() + 4, y);
        painter.drawText(x, y + metrics.ascent() / 2 - 1, label);
    }
    // The unit above its axis, in the colour of its first channel.
    for (const Trace& trace : traces_) {
        if (trace.axis == axis) {
            painter.setPen(trace.colour);
            const QString unit = trace.unit;
            // The unit goes in the widget's top-left corner for axis 0 and its top-right corner
            // for axis 1, above the plot area.
            const int x = axis == 0 ? 4 : width() - 4 - metrics.horizontalAdvance(unit);
            painter.drawText(x, metrics.ascent(), unit);
            break;
        }
    }
}

void HistoryPlot::wheelEvent(QWheelEvent* event) {
    // A standard wheel notch reports 120, so steps counts notches; it can be fractional on
    // high-resolution wheels and touchpads.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        return;
    }
    const UtcSeconds at = TimeAt(Pixel(event->position().x()));
    // Each notch up shrinks the span to 0.8 of itself, and each notch down grows it by 1.25; the
    // span never goes below kShortest.
    const double factor = std::pow(0.8, steps);
    const double now = static_cast<double>(to_ - from_);
    double span = std::max<double>(kShortest, now * factor);
    if (factor > 1) {
        // Out no further than the limits, or than the range already is.
        span = std::min(span, std::max(now, static_cast<double>(latest_ - earliest_)));
    }
    // Keeps the time under the cursor at the same fraction of the range. Showing 0 to 1000 with
    // the cursor at 250, one notch in gives span 800 and a start of 250 - 0.25 × 800 = 50.
    const double before = static_cast<double>(at - from_) / now;
    const UtcSeconds oldFrom = from_, oldTo = to_;
    MoveTo(static_cast<double>(at) - before * span, span);
    // rangeChanged makes the owner refetch columns; a zoom stopped entirely by the limits emits
    // nothing.
    if (from_ != oldFrom || to_ != oldTo) {
        emit rangeChanged();
    }
    event->accept();
}

void HistoryPlot::mousePressEvent(QMouseEvent* event) {
    // Records the starting pixel and the range at that moment, so every move is worked out from
    // the start and rounding never piles up across moves.
    if (event->button() == Qt::LeftButton) {
        dragFrom_ = Pixel(event->position().x());
        dragStartFrom_ = from_;
        dragStartTo_ = to_;
        setCursor(Qt::ClosedHandCursor);
    }
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event) {
    const int x = Pixel(event->position().x());
    if (dragFrom_) {
        const double span = static_cast<double>(dragStartTo_ - dragStartFrom_);
        // Seconds per pixel times pixels moved: with 600 seconds over 600 pixels, dragging 100
        // pixels right moves the range 100 seconds earlier.
        const double shift = (static_cast<double>(x) - *dragFrom_) * span / PlotArea().width();
        const UtcSeconds oldFrom = from_, oldTo = to_;
        MoveTo(static_cast<double>(dragStartFrom_) - shift, span);
        if (from_ != oldFrom || to_ != oldTo) {
            emit rangeChanged();
        }
        return;
    }
    // Without a drag, hovering shows the owner's readout, or hides the tooltip when there is
    // nothing to say.
    const QString text = ReadoutAt(x);
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent*) {
    // Releasing any button ends a drag.
    dragFrom_.reset();
    unsetCursor();
}

void HistoryPlot::mouseDoubleClickEvent(QMouseEvent*) {
    // The plot's range stays as it is; the owner decides what a reset shows.
    emit resetRequested();
}

void HistoryPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit rangeChanged();  // as many columns as the new width has
}

QString HistoryPlot::ReadoutAt(int x) const {
    const QRect area = PlotArea();
    // No readout outside the plot area, before the owner has set a function, or with nothing
    // plotted.
    if (!readout_ || traces_.empty() || x < area.left() || x > area.right()) {
        return {};
    }
    // Searches three columns' worth of time: 3600 seconds over 600 pixels is 6 seconds a column,
    // giving 18 seconds. The column is counted as at least one second when zoomed in past a second
    // per pixel.
    const UtcSeconds perColumn = std::max<UtcSeconds>(1, (to_ - from_) / area.width());
    return readout_(TimeAt(x), 3 * perColumn);
}

}  // namespace skellan::ui
