#pragma once

#include <QColor>
#include <QFont>
#include <QRect>

class QObject;
class QStyle;
class QWidget;

namespace skellan::ui {

// The windows are laid out in twips; fifteen make one pixel.
constexpr int Pixels(int twips) {
    return twips / 15;
}
inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

inline const QColor kPanelGrey{224, 224, 224};
inline const QColor kValueWhite{255, 255, 255};
inline const QColor kSelectedYellow{255, 255, 192};
inline const QColor kCreditBlue{0, 0, 192};

// A style for the frames: an etched border on the panel grey, with no shading inside.
// Owned by `owner`.
QStyle* MakeFrameStyle(QObject* owner);

// Centres a window on its screen, the first time it is shown; `done` remembers that.
void CentreOnFirstShow(QWidget* window, bool& done);

// The design's fonts, or the closest family this system has.
QFont SansFont(double pointSize, bool bold = false);
QFont MonospaceFont(double pointSize);

}  // namespace skellan::ui
