#include "skellan/ui/waterfall.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace skellan::ui {
namespace {

constexpr int kHistory = 120;  // rows kept: twelve seconds at ten rows a second

// Dark blue for the noise floor through yellow to white for a strong tone.
QRgb Colour(float level, float floor) {
    const float x = std::clamp((level - floor) / 50.0f, 0.0f, 1.0f);
    const int r = static_cast<int>(255 * std::clamp(x * 2 - 0.4f, 0.0f, 1.0f));
    const int g = static_cast<int>(255 * std::clamp(x * 1.6f - 0.3f, 0.0f, 1.0f));
    const int b = static_cast<int>(255 * std::clamp(0.35f + x * 0.8f - x * x, 0.0f, 1.0f));
    return qRgb(r, g, b);
}

}  // namespace

Waterfall::Waterfall(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Waterfall"));
    setMinimumHeight(90);
    setToolTip(
        QStringLiteral("The audio passband, newest at the top; the marks show the tones "
                       "the receiver follows"));
}

void Waterfall::AddRow(const std::vector<float>& levels, double topHz) {
    if (levels.empty()) {
        return;
    }
    topHz_ = topHz;
    const int width = static_cast<int>(levels.size());
    if (image_.width() != width) {
        image_ = QImage(width, kHistory, QImage::Format_RGB32);
        image_.fill(Colour(-200, 0));
    }
    // Scroll down by one row, then draw the new one on top. The floor follows the median, so
    // that the picture does not depend on the input's level.
    std::memmove(image_.scanLine(1), image_.scanLine(0),
                 static_cast<std::size_t>(image_.bytesPerLine()) * (kHistory - 1));
    std::vector<float> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float floor = sorted[sorted.size() / 2];
    auto* line = reinterpret_cast<QRgb*>(image_.scanLine(0));
    for (int x = 0; x < width; ++x) {
        line[x] = Colour(levels[static_cast<std::size_t>(x)], floor);
    }
    ++rows_;
    update();
}

void Waterfall::MarkTones(bool locked, double markHz, double spaceHz) {
    if (locked == locked_ && markHz == markHz_ && spaceHz == spaceHz_) {
        return;
    }
    locked_ = locked, markHz_ = markHz, spaceHz_ = spaceHz;
    update();
}

void Waterfall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!image_.isNull()) {
        painter.drawImage(rect(), image_);
    }
    // A scale in kHz along the bottom.
    painter.setPen(QColor(200, 200, 200));
    for (int khz = 0; khz <= static_cast<int>(topHz_ / 1000); ++khz) {
        const int x = static_cast<int>(width() * khz * 1000 / topHz_);
        painter.drawLine(x, height() - 4, x, height());
        painter.drawText(x + 2, height() - 4, QString::number(khz) + QStringLiteral(" kHz"));
    }
    if (!locked_) {
        return;
    }
    const auto mark = [&](double hz, const QColor& colour, const QString& name) {
        const int x = static_cast<int>(width() * hz / topHz_);
        // A tick above and a faint dashed line below, so that the tone's own trace shows.
        painter.setPen(QPen(colour, 3));
        painter.drawLine(x, 0, x, 14);
        QColor faint = colour;
        faint.setAlpha(110);
        painter.setPen(QPen(faint, 1, Qt::DashLine));
        painter.drawLine(x, 14, x, height() - 16);
        painter.setPen(colour);
        painter.drawText(x + 5, 12, name);
    };
    mark(markHz_, QColor(255, 80, 80), QStringLiteral("M %1").arg(markHz_, 0, 'f', 0));
    mark(spaceHz_, QColor(80, 200, 255), QStringLiteral("S %1").arg(spaceHz_, 0, 'f', 0));
}

}  // namespace skellan::ui
