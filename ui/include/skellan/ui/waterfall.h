#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

namespace skellan::ui {

// A strip of the audio passband scrolling down, newest row on top, with the two tones the
// receiver has locked onto marked.
class Waterfall : public QWidget {
    Q_OBJECT

  public:
    explicit Waterfall(QWidget* parent = nullptr);

    // One row of levels in dB, from 0 Hz to `topHz`.
    void AddRow(const std::vector<float>& levels, double topHz);
    // The tones to mark; no marks when `locked` is false.
    void MarkTones(bool locked, double markHz, double spaceHz);

    bool marked() const { return locked_; }
    double markHz() const { return markHz_; }
    double spaceHz() const { return spaceHz_; }
    int rows() const { return rows_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
    double topHz_ = 4000;
    int rows_ = 0;
    bool locked_ = false;
    double markHz_ = 0, spaceHz_ = 0;
};

}  // namespace skellan::ui
