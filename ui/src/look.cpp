/*
 * Shared look helpers for the windows. They centre a window on its first show, and provide a
 * Fusion-based style that draws group-box frames as an etched two-line rectangle. They also build
 * sans-serif and fixed-pitch fonts that fall back to generic families.
 */
#include "skellan/ui/look.h"

#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace skellan::ui {

namespace {

class FrameStyle : public QProxyStyle {
  public:
    FrameStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Every element except the group-box frame goes to Fusion unchanged. For a 100x50 frame at
    // 0,0, r ends at 98,48: the grey rectangle runs from 0,0 to 97,47 and the white one from 1,1
    // to 98,48, which gives an etched edge.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QRect r = option->rect.adjusted(0, 0, -1, -1);
        // save and restore keep the pen change from leaking into whatever the style paints next.
        painter->save();
        painter->setPen(QColor(160, 160, 160));
        painter->drawRect(r.adjusted(0, 0, -1, -1));
        painter->setPen(Qt::white);
        painter->drawRect(r.adjusted(1, 1, 0, 0));
        painter->restore();
    }
};

}  // namespace

// done is set before the move, so a window shown again keeps the user's position. frameGeometry
// includes the title bar in the centring, and availableGeometry leaves out areas such as taskbars.
void CentreOnFirstShow(QWidget* window, bool& done) {
    if (done || window->screen() == nullptr) {
        return;
    }
    done = true;
    QRect frame = window->frameGeometry();
    frame.moveCenter(window->screen()->availableGeometry().center());
    window->move(frame.topLeft());
}

QStyle* MakeFrameStyle(QObject* owner) {
    auto* style = new FrameStyle;
    // Parented to owner, so Qt deletes the style together with the owner.
    style->setParent(owner);
    return style;
}

QFont SansFont(double pointSize, bool bold) {
    // Liberation Sans is narrow enough for captions and values to fit their boxes as
    // designed; any sans-serif family stands in where it is missing.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("sans-serif")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont MonospaceFont(double pointSize) {
    QFont font(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
    font.setFixedPitch(true);
    font.setPointSizeF(pointSize);
    return font;
}

}  // namespace skellan::ui
