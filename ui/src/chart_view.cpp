/*
 * Shows one channel's samples as a line chart against their row numbers 1 to n, with zooming by
 * wheel or by a dragged band, a way back to the whole history, and a readout of the sample nearest
 * the pointer. ShowChannel copies values, times and labels, PlotRows hands the points to the
 * series, and every change of the visible range goes through ShowRange, which clamps it, refits
 * the value axis, relabels the rows, updates the statistics and places the readout again. Band
 * zooms arrive as rangeChanged on the row axis; settingRange_ tells them from ShowRange's own
 * changes, so the two do not call each other. Mouse, wheel and key events come in through
 * eventFilter on the view and its viewport.
 */
#include "skellan/ui/chart_view.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsEllipseItem>
#include <QGraphicsLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <span>

#include "skellan/ui/chart_texts.h"
#include "skellan/ui/look.h"

namespace skellan::ui {
namespace {

constexpr int kMostAxisLabels = 15;
// Points are drawn only while fewer than 60 rows span the visible range.
constexpr int kMostMarkedRows = 60;
// A zoom never shows fewer than four samples, or the whole history when it is shorter than that.
constexpr double kNarrowestRange = 4.0;  // in samples
// A notch of 120 with positive angle delta keeps 80% of the range; one with negative delta divides
// by 0.8, keeping 125%.
constexpr double kNotchZoom = 0.8;       // share of the range kept per wheel notch
constexpr double kReach = 16.0;          // pixels from a sample that still read it
constexpr int kStatisticsTop = 3;        // in the blank strip above the plot
constexpr qreal kMarkerRadius = 5.0;
const QColor kLineBlue(0, 64, 160);

// Every n-th row gets its label on the axis, n from 1, 2, 5, 10, 20, 25, 50, 100, ...
int LabelStep(int rows) {
    // With 300 rows shown: 300, 150, 60 and 30 are over 15, 300/20 is 15, so every 20th row is
    // labelled. Past 15000 rows the step stays 1000.
    static const int kSteps[] = {1, 2, 5, 10, 20, 25, 50, 100, 200, 500, 1000};
    for (int step : kSteps) {
        if (rows / step <= kMostAxisLabels) {
            return step;
        }
    }
    return 1000;
}

QLabel* OverlayLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(SansFont(8.25));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);  // the chart keeps the pointer
    return label;
}

}  // namespace

ChannelChartView::ChannelChartView(QWidget* parent)
    : QGroupBox(parent),
      chart_(new QChart),
      series_(new QLineSeries),
      rowAxis_(new QCategoryAxis),
      valueAxis_(new QValueAxis) {
    setObjectName(QStringLiteral("Frame1"));
    setFont(SansFont(9.75, true));

    chart_->legend()->hide();
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->setMargins(QMargins(4, 4, 8, 4));
    chart_->setBackgroundRoundness(0);
    chart_->setBackgroundBrush(kPanelGrey);
    chart_->setPlotAreaBackgroundBrush(Qt::white);
    chart_->setPlotAreaBackgroundVisible(true);

    series_->setPointsVisible(true);
    series_->setMarkerSize(5);
    series_->setColor(kLineBlue);
    chart_->addSeries(series_);

    const QFont axisFont = SansFont(8.25);
    rowAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rowAxis_->setLabelsFont(axisFont);
    rowAxis_->setGridLineVisible(false);
    valueAxis_->setLabelsFont(axisFont);
    chart_->addAxis(rowAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    series_->attachAxis(rowAxis_);
    series_->attachAxis(valueAxis_);

    marker_ = new QGraphicsEllipseItem(-kMarkerRadius, -kMarkerRadius, 2 * kMarkerRadius,
                                       2 * kMarkerRadius, chart_);
    marker_->setPen(QPen(kLineBlue, 2));
    marker_->setBrush(kSelectedYellow);
    marker_->setZValue(100);  // above the series
    marker_->hide();

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("MSChart1"));
    view_->setToolTip(QStringLiteral("graphical value"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setFont(SansFont(8.25));
    view_->setFrameShape(QFrame::NoFrame);
    view_->setGeometry(TwipsRect(120, 240, 11775, 3975));
    view_->setRubberBand(QChartView::HorizontalRubberBand);
    // The series' markers reach past the area the view repaints for a changed series: a
    // live pass would leave pieces of them behind. The whole plot is drawn again instead.
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    view_->setFocusPolicy(Qt::ClickFocus);
    view_->viewport()->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);

    statistics_ = OverlayLabel(view_->viewport(), QStringLiteral("ChartStatistics"));
    readout_ = OverlayLabel(view_->viewport(), QStringLiteral("ChartReadout"));
    readout_->setFrameShape(QFrame::Box);
    readout_->setMargin(2);
    readout_->setAutoFillBackground(true);
    QPalette readoutColours = readout_->palette();
    readoutColours.setColor(QPalette::Window, kSelectedYellow);
    readoutColours.setColor(QPalette::WindowText, Qt::black);
    readout_->setPalette(readoutColours);
    readout_->hide();

    // Zooms of the band and the right button reach the axis through the chart.
    connect(rowAxis_, &QValueAxis::rangeChanged, this, [this](qreal min, qreal max) {
        // ShowRange's own setRange fires this signal too; settingRange_ keeps that from calling
        // ShowRange again.
        if (!settingRange_) {
            ShowRange(min, max);
        }
    });
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
        // When the plot area moves, the statistics follow its left edge and the readout is placed
        // again for the same pointer position.
        PlaceStatistics();
        if (pointer_ && !settingRange_) {
            PointAt(*pointer_);
        }
    });

    PlotRows();  // no caption and an empty chart until a channel is shown
}

// Samples are read with 1-based indices; row k is plotted at x = k and labelled k.
void ChannelChartView::ShowChannel(const ChannelRecord& channel) {
    setTitle(QString::fromStdString(" Channel #" + channel.Name + "   " +
                                    "   Unit: " + channel.Unit + " "));

    unit_ = QString::fromStdString(channel.Unit);
    values_.resize(channel.Count);
    times_.resize(channel.Count);
    labels_.clear();
    for (int k = 1; k <= channel.Count; ++k) {
        values_[k - 1] = channel.Sample(k);
        times_[k - 1] = channel.Origin(k).time;
        labels_.append(QString::number(k));
    }
    PlotRows();
}

void ChannelChartView::PlotRows() {
    const int rows = rowCount();
    QList<QPointF> points;
    points.reserve(rows);
    for (int k = 1; k <= rows; ++k) {
        points.append(QPointF(k, values_[k - 1]));
    }
    series_->replace(points);
    ShowWholeHistory();
}

void ChannelChartView::ShowWholeHistory() {
    // Half a row of margin at each end keeps the first and last samples off the frame: 10 rows
    // give 0.5 to 10.5.
    ShowRange(0.5, rowCount() + 0.5);
}

void ChannelChartView::ShowRange(double first, double last) {
    const QScopedValueRollback<bool> guard(settingRange_, true);
    const int rows = rowCount();
    if (rows == 0) {
        // An empty frame with its grid: nothing to read, nothing misleading.
        rowAxis_->setRange(0, 1);
        LabelRows();
        valueAxis_->setRange(0, 1);
        valueAxis_->setLabelsVisible(false);
        statistics_->clear();
        ForgetPointer();
        return;
    }
    const double whole = rows;
    // The span is clamped, then centred on the asked-for middle and pushed inside the history.
    // With 100 rows, asking 40 to 41 gives span 4 and first (81 - 4) / 2 = 38.5, so 38.5 to 42.5;
    // with 3 rows the span is the whole 3.
    const double span = std::clamp(last - first, std::min(kNarrowestRange, whole), whole);
    first = std::clamp((first + last - span) / 2, 0.5, 0.5 + whole - span);
    rowAxis_->setRange(first, first + span);

    // Whole rows inside the range: 38.5 to 42.5 gives rows 39 to 42, which the value fit and the
    // statistics use.
    const auto [firstRow, lastRow] = shownRows();
    FitValues(firstRow, lastRow);
    // A long history reads better as a line, a short stretch of it with its points.
    series_->setPointsVisible(lastRow - firstRow < kMostMarkedRows);
    LabelRows();
    chart_->layout()->activate();  // now, for the readout to find the samples where they are
    statistics_->setText(StatisticsText(
        std::span(values_.cbegin() + firstRow - 1, values_.cbegin() + lastRow), unit_));
    statistics_->adjustSize();
    if (pointer_) {
        PointAt(*pointer_);
    }
}

void ChannelChartView::LabelRows() {
    for (const QString& label : rowAxis_->categoriesLabels()) {
        rowAxis_->remove(label);
    }
    const auto [first, last] = shownRows();
    if (rowCount() == 0 || first > last) {
        return;
    }
    const int step = LabelStep(last - first + 1);
    // The first labelled row is the first multiple of step at or after first: with rows 1 to 300
    // and step 20, labels go on 20, 40 and so on to 300.
    int k = (first + step - 1) / step * step;
    rowAxis_->setStartValue(k - step);
    for (; k <= last; k += step) {
        rowAxis_->append(labels_[k - 1], k);
    }
}

void ChannelChartView::FitValues(int first, int last) {
    const auto [low, high] =
        std::minmax_element(values_.cbegin() + first - 1, values_.cbegin() + last);
    // A flat stretch gets padding from its level: all zeros give -1 to 1, all 200 give 190 to 210.
    const double padding =
        *high > *low ? (*high - *low) * 0.05 : std::max(1.0, std::abs(*low) * 0.05);
    valueAxis_->setRange(*low - padding, *high + padding);
    valueAxis_->setTickCount(5);  // from the same start every time, or the ticks drift
    valueAxis_->applyNiceNumbers();
    // As many decimals as the tick step has, the same on every label: 13.98, 14.00, 14.02.
    const double step = (valueAxis_->max() - valueAxis_->min()) / (valueAxis_->tickCount() - 1);
    // A tick step of 0.02 has log10 near -1.7, giving 2 decimals; a step of 5 or 10 gives 0. The
    // 1e-9 keeps a step of 0.1 whose logarithm comes out a hair below -1 at one decimal instead of
    // two.
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
    valueAxis_->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    valueAxis_->setLabelsVisible(true);
}

void ChannelChartView::ZoomAround(double x, double factor) {
    const auto [first, last] = shownRange();
    const double span = last - first;
    const double wanted = std::clamp(span * factor, std::min(kNarrowestRange, double(rowCount())),
                                     double(rowCount()));
    const double scale = wanted / span;
    x = std::clamp(x, first, last);
    ShowRange(x - (x - first) * scale, x + (last - x) * scale);
}

// Picks the shown sample nearest the pointer in pixels, within kReach of it, ties going to the
// later row. With none that near, readout and marker hide, but the position is kept, so a later
// range change can find a sample there.
void ChannelChartView::PointAt(QPointF where) {
    pointer_ = where;
    const QRectF plot = chart_->plotArea();
    // The pointer is in viewport coordinates; the sample positions from mapToPosition are in the
    // chart's, so the pointer is carried through the scene to match.
    const QPointF inChart = chart_->mapFromScene(view_->mapToScene(where.toPoint()));
    int nearest = 0;
    QPointF nearestAt;
    double nearestDistance = kReach;
    if (rowCount() > 0 && plot.adjusted(-kReach, -kReach, kReach, kReach).contains(inChart)) {
        const auto [first, last] = shownRows();
        for (int k = first; k <= last; ++k) {
            const QPointF at = chart_->mapToPosition(QPointF(k, values_[k - 1]), series_);
            const double distance = std::hypot(at.x() - inChart.x(), at.y() - inChart.y());
            if (distance <= nearestDistance) {
                nearest = k;
                nearestAt = at;
                nearestDistance = distance;
            }
        }
    }
    if (nearest == 0) {
        readout_->hide();
        marker_->hide();
        return;
    }
    marker_->setPos(nearestAt);
    marker_->show();
    readout_->setText(ReadoutText(nearest, values_[nearest - 1], unit_, times_[nearest - 1]));
    readout_->adjustSize();

    // Above and to the right of the sample, turned to stay inside the plot.
    const QPoint point = view_->mapFromScene(chart_->mapToScene(nearestAt));
    const QRect inside = view_->mapFromScene(chart_->mapToScene(plot)).boundingRect();
    const int gap = static_cast<int>(kMarkerRadius) + 4;
    // The readout's corner starts above right of the sample, flips left when it would pass the
    // plot's right edge and below when it would pass the top.
    QPoint corner(point.x() + gap, point.y() - gap - readout_->height());
    if (corner.x() + readout_->width() > inside.right()) {
        corner.setX(point.x() - gap - readout_->width());
    }
    if (corner.y() < inside.top()) {
        corner.setY(point.y() + gap);
    }
    // A readout flipped left is kept from starting left of the plot.
    corner.setX(std::max(corner.x(), inside.left()));
    readout_->move(corner);
    readout_->show();
    readout_->raise();
}

void ChannelChartView::ForgetPointer() {
    pointer_.reset();
    readout_->hide();
    marker_->hide();
}

void ChannelChartView::PlaceStatistics() {
    statistics_->move(static_cast<int>(chart_->plotArea().left()), kStatisticsTop);
}

std::pair<double, double> ChannelChartView::shownRange() const {
    return {rowAxis_->min(), rowAxis_->max()};
}

std::pair<int, int> ChannelChartView::shownRows() const {
    // A label beyond an end of the axis would be drawn on that end.
    return {static_cast<int>(std::ceil(rowAxis_->min())),
            static_cast<int>(std::floor(rowAxis_->max()))};
}

QStringList ChannelChartView::axisLabels() const {
    return rowAxis_->categoriesLabels();
}

bool ChannelChartView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Escape, Home and R on the view go back to the whole history; other keys go on to the
            // view.
            if (key == Qt::Key_Escape || key == Qt::Key_Home || key == Qt::Key_R) {
                ShowWholeHistory();
                return true;
            }
        }
        return false;
    }
    if (watched != view_->viewport()) {
        return QGroupBox::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::NoButton && rowCount() > 0) {
                PointAt(mouse->position());
            } else {
                ForgetPointer();  // a band is being dragged
            }
            return false;
        }
        case QEvent::Leave:
            ForgetPointer();
            return false;
        case QEvent::Wheel: {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            if (rowCount() > 0 && wheel->angleDelta().y() != 0) {
                const QPointF inChart =
                    chart_->mapFromScene(view_->mapToScene(wheel->position().toPoint()));
                const double x = chart_->mapToValue(inChart, series_).x();
                // The pointer is moved to the wheel's place so the readout, placed again by
                // ShowRange, follows the zoom. The wheel event is consumed even with no rows, so
                // the view never scrolls with it.
                pointer_ = wheel->position();
                ZoomAround(x, std::pow(kNotchZoom, wheel->angleDelta().y() / 120.0));
            }
            return true;
        }
        case QEvent::MouseButtonDblClick:
            // A double click anywhere in the plot shows the whole history again and goes no
            // further.
            ShowWholeHistory();
            return true;
        case QEvent::ToolTip:
            // The readout says more than the chart's own tip and sits where it would.
            if (readout_->isVisible()) {
                event->accept();
                return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace skellan::ui
