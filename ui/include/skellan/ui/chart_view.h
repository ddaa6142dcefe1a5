#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QVector>

#include "skellan/telemetry/channel_table.h"

class QChart;
class QChartView;
class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace skellan::ui {

// The frame "Frame1" with the chart "MSChart1": the whole history of one channel, one
// row per sample.
class ChannelChartView : public QGroupBox {
    Q_OBJECT

  public:
    explicit ChannelChartView(QWidget* parent = nullptr);

    // Captions the frame after the channel and shows its samples, replacing the
    // previous content as a whole.
    void ShowChannel(const ChannelRecord& channel);

    int rowCount() const { return static_cast<int>(values_.size()); }
    double rowValue(int row) const { return values_.at(row - 1); }  // rows count from 1
    QString rowLabel(int row) const { return labels_.at(row - 1); }
    // The row labels written along the axis: all of them when few, a readable subset
    // when many.
    QStringList axisLabels() const;
    QLineSeries* series() const { return series_; }
    QChartView* chartView() const { return view_; }

  private:
    void PlotRows();

    QChart* chart_;
    QChartView* view_;
    QLineSeries* series_;
    QCategoryAxis* rowAxis_;
    QValueAxis* valueAxis_;
    QVector<double> values_;
    QStringList labels_;
};

}  // namespace skellan::ui
