#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "skellan/archive/archive.h"

namespace skellan::ui {

// Channels against UTC time, read from the archive one pixel column at a time: each column
// shows the least and greatest value of its samples, so no more is drawn than there are
// pixels, whatever the archive holds. Columns without samples stay empty, so the time
// between passes shows as a gap. Channels sharing a unit share an axis; a second unit gets
// the right-hand axis. The wheel zooms around the pointer, dragging pans, a double click
// goes back to the chosen range; hovering reads out the samples under the pointer.
class HistoryPlot : public QWidget {
    Q_OBJECT

  public:
    struct Trace {
        int channel = 0;
        QString name, unit;
        int axis = 0;  // 0 left, 1 right
        QColor colour;
        std::vector<archive::Column> columns;  // column = pixel from the plot's left edge
    };

    explicit HistoryPlot(QWidget* parent = nullptr);

    void SetRange(UtcSeconds from, UtcSeconds to);
    // How far zooming out and panning may go: the archive's time with a margin. A range set
    // wider stays as it is.
    void SetLimits(UtcSeconds earliest, UtcSeconds latest);
    UtcSeconds from() const { return from_; }
    UtcSeconds to() const { return to_; }
    void SetTraces(std::vector<Trace> traces);
    const std::vector<Trace>& traces() const { return traces_; }
    // How many pixel columns the plot area has: what each trace is to be read at.
    int columns() const;
    // Text for the samples near a time, for the hover readout.
    void SetReadout(std::function<QString(UtcSeconds time, UtcSeconds within)> readout);
    // The readout that hovering at `x` (in the widget) shows.
    QString ReadoutAt(int x) const;

    QSize sizeHint() const override { return {900, 420}; }

  signals:
    // The user zoomed or panned: the traces are to be read again for the new range.
    void rangeChanged();
    // A double click: back to the range chosen above the plot.
    void resetRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect PlotArea() const;
    UtcSeconds TimeAt(int x) const;
    // Moves the range to start at `from`, `span` long, inside the limits where it fits.
    void MoveTo(double from, double span);
    std::optional<std::pair<double, double>> AxisRange(int axis) const;
    void DrawTimeAxis(QPainter& painter, const QRect& area) const;
    void DrawValueAxis(QPainter& painter, const QRect& area, int axis, double low,
                       double high) const;

    UtcSeconds from_ = 0, to_ = 1;
    UtcSeconds earliest_ = 0, latest_ = 1;
    std::vector<Trace> traces_;
    std::function<QString(UtcSeconds, UtcSeconds)> readout_;
    std::optional<int> dragFrom_;
    UtcSeconds dragStartFrom_ = 0, dragStartTo_ = 0;
};

}  // namespace skellan::ui
