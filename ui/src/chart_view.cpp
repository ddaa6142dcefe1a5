#include "skellan/ui/chart_view.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

#include "skellan/ui/look.h"

namespace skellan::ui {
namespace {

constexpr int kMostAxisLabels = 15;
constexpr int kMostMarkedRows = 60;

// Every n-th row gets its label on the axis, n from 1, 2, 5, 10, 20, 25, 50, 100, ...
int LabelStep(int rows) {
    static const int kSteps[] = {1, 2, 5, 10, 20, 25, 50, 100, 200, 500, 1000};
    for (int step : kSteps) {
        if (rows / step <= kMostAxisLabels) {
            return step;
        }
    }
    return 1000;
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
    series_->setColor(QColor(0, 64, 160));
    chart_->addSeries(series_);

    const QFont axisFont = SansFont(8.25);
    rowAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rowAxis_->setLabelsFont(axisFont);
    rowAxis_->setGridLineVisible(false);
    valueAxis_->setLabelsFont(axisFont);
    valueAxis_->setLabelFormat(QStringLiteral("%.4g"));
    chart_->addAxis(rowAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    series_->attachAxis(rowAxis_);
    series_->attachAxis(valueAxis_);

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("MSChart1"));
    view_->setToolTip(QStringLiteral("graphical value"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setFont(SansFont(8.25));
    view_->setFrameShape(QFrame::NoFrame);
    view_->setGeometry(TwipsRect(120, 240, 11775, 3975));

    PlotRows();  // no caption and an empty chart until a channel is shown
}

void ChannelChartView::ShowChannel(const ChannelRecord& channel) {
    setTitle(QString::fromStdString(" Channel #" + channel.Name + "   " +
                                    "   Unit: " + channel.Unit + " "));

    values_.resize(channel.Count);
    labels_.clear();
    for (int k = 1; k <= channel.Count; ++k) {
        values_[k - 1] = channel.Sample(k);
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
    series_->setPointsVisible(rows <= kMostMarkedRows);  // a long history reads better as a line

    for (const QString& label : rowAxis_->categoriesLabels()) {
        rowAxis_->remove(label);
    }
    if (rows == 0) {
        // An empty frame with its grid: nothing to read, nothing misleading.
        rowAxis_->setRange(0, 1);
        valueAxis_->setRange(0, 1);
        valueAxis_->setLabelsVisible(false);
        return;
    }
    const int step = LabelStep(rows);
    rowAxis_->setStartValue(0);
    for (int k = step == 1 ? 1 : step; k <= rows; k += step) {
        rowAxis_->append(labels_[k - 1], k);
    }
    rowAxis_->setRange(0.5, rows + 0.5);

    const auto [low, high] = std::minmax_element(values_.cbegin(), values_.cend());
    const double padding =
        *high > *low ? (*high - *low) * 0.05 : std::max(1.0, std::abs(*low) * 0.05);
    valueAxis_->setRange(*low - padding, *high + padding);
    valueAxis_->applyNiceNumbers();
    valueAxis_->setLabelsVisible(true);
}

QStringList ChannelChartView::axisLabels() const {
    return rowAxis_->categoriesLabels();
}

}  // namespace skellan::ui
