#pragma once

#include <QGroupBox>
#include <QPointF>
#include <QStringList>
#include <QVector>
#include <optional>
#include <utility>

#include "skellan/telemetry/channel_table.h"

class QChart;
class QChartView;
class QCategoryAxis;
class QGraphicsEllipseItem;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace skellan::ui {

// The frame "Frame1" with the chart "MSChart1": the whole history of one channel, one
// row per sample. The wheel or a dragged band zooms into the sample numbers, a double
// click, Escape, Home or R shows the whole history again; hovering near a sample reads it
// out in "ChartReadout", and "ChartStatistics" sums up the samples shown.
class ChannelChartView : public QGroupBox {
    Q_OBJECT

  public:
    explicit ChannelChartView(QWidget* parent = nullptr);

    // Captions the frame after the channel and shows all its samples, replacing the
    // previous content as a whole.
    void ShowChannel(const ChannelRecord& channel);
    // Undoes every zoom.
    void ShowWholeHistory();

    int rowCount() const { return static_cast<int>(values_.size()); }
    double rowValue(int row) const { return values_.at(row - 1); }  // rows count from 1
    QString rowLabel(int row) const { return labels_.at(row - 1); }
    // The row labels written along the axis: all of the shown rows when few, a readable
    // subset when many.
    QStringList axisLabels() const;
    // The stretch of sample numbers on the axis; the whole history of n samples is
    // 0.5 to n + 0.5.
    std::pair<double, double> shownRange() const;
    QLineSeries* series() const { return series_; }
    QChartView* chartView() const { return view_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PlotRows();
    std::pair<int, int> shownRows() const;  // the first and last sample on the axis
    void ShowRange(double first, double last);
    void ZoomAround(double x, double factor);
    void LabelRows();
    void FitValues(int first, int last);
    void PointAt(QPointF where);
    void ForgetPointer();
    void PlaceStatistics();

    QChart* chart_;
    QChartView* view_;
    QLineSeries* series_;
    QCategoryAxis* rowAxis_;
    QValueAxis* valueAxis_;
    QLabel* statistics_;
    QLabel* readout_;
    QGraphicsEllipseItem* marker_;
    QVector<double> values_;
    QVector<UtcSeconds> times_;
    QStringList labels_;
    QString unit_;
    std::optional<QPointF> pointer_;  // in the viewport, while it hovers there
    bool settingRange_ = false;
};

}  // namespace skellan::ui
