/*
 * Builds the Info window, a fixed-size, grey, top-level window that deletes itself on close and
 * lists each channel's name and sample count beside caption labels, a separator and a picture. The
 * constructor places every control from twip rectangles, adds one empty list row per channel, and
 * fills the rows through RefreshCounts. RefreshCounts can be called again at any time to rewrite
 * those rows in place. It adds or drops one extra row for partially decoded lines. showEvent
 * centres the window only the first time it appears, using the centred_ flag.
 */
#include "skellan/ui/info_window.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>

#include "skellan/telemetry/decoder.h"
#include "skellan/ui/look.h"
#include "skellan/version.h"

namespace skellan::ui {
namespace {

// The label is owned by parent, so Qt deletes it with the window. The returned pointer lets a
// caller chain one more setting, such as a font or an alignment.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    return label;
}

}  // namespace

Form2::Form2(const Module1& module, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral(" Info"));
    setWindowIcon(QIcon(QStringLiteral(":/skellan/icon49x64.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Closing the window destroys the object rather than hiding it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(SansFont(8.25));
    QPalette grey = palette();
    grey.setColor(QPalette::Window, kPanelGrey);
    setPalette(grey);
    // Without this, the grey Window colour set in the palette is not painted behind the controls.
    setAutoFillBackground(true);
    // The client area holds the controls; the title bar comes on top of it.
    setFixedSize(Pixels(7560), Pixels(5010));

    AddLabel(this, "Label1", QStringLiteral("Skellan"), TwipsRect(120, 240, 4335, 255))
        ->setFont(SansFont(12, true));
    AddLabel(this, "Label2", QStringLiteral("Version " SKELLAN_VERSION "    (March 10, 2009)"),
             TwipsRect(480, 600, 3495, 375))
        ->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // Given in pixels, not twips: the two-pixel sunken rule starts one pixel above the designed
    // 1080-twip line, so it straddles it, and it spans from 120 to 4200 twips.
    line->setGeometry(Pixels(120), Pixels(1080) - 1, Pixels(4200 - 120), 2);

    AddLabel(this, "Label3", QStringLiteral("Telemetry decoder"), TwipsRect(960, 1200, 2655, 255))
        ->setFont(SansFont(8.25, true));
    // A copy of the window palette with only the text colour changed, shared by the two credit
    // labels.
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, kCreditBlue);
    AddLabel(this, "Label4", QStringLiteral("for radio amateurs who"),
             TwipsRect(840, 1440, 2775, 255))
        ->setPalette(blue);
    AddLabel(this, "Label5", QStringLiteral("still listen to the sky"),
             TwipsRect(960, 1680, 2415, 255))
        ->setPalette(blue);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("List1"));
    list_->setFont(MonospaceFont(9));
    list_->setGeometry(TwipsRect(120, 2160, 4215, 2730));
    // RefreshCounts writes through item(i), so these rows must exist first; without them item(i)
    // would be null.
    for (int i = 0; i < kChannelCount; ++i) {
        list_->addItem(QString());
    }
    RefreshCounts(module);

    auto* picture = AddLabel(this, "Image1", QString(), TwipsRect(4440, 120, 3000, 4830));
    picture->setPixmap(QPixmap(QStringLiteral(":/skellan/satellite.jpg")));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Each row i becomes "Name : Count", e.g. a channel named Temp with Count 12 reads "Temp : 12". It
// relies on the list already holding kChannelCount rows.
void Form2::RefreshCounts(const Module1& module) {
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelRecord& channel = module.Channels[i];
        list_->item(i)->setText(
            QString::fromStdString(channel.Name + " : " + std::to_string(channel.Count)));
    }
    // Below the counts, and only for a text of Skellan's receiver whose unsure lines gave
    // some of their samples.
    if (module.PartialLineCount > 0) {
        // The extra row is created only once and then reused, so repeated refreshes never grow the
        // list past kChannelCount + 1 rows.
        if (list_->count() == kChannelCount) {
            list_->addItem(QString());
        }
        list_->item(kChannelCount)
            ->setText(QString::fromStdString(PartialLinesText(module.PartialLineCount)));
    } else if (list_->count() > kChannelCount) {
        // takeItem only detaches the row from the list, so it is deleted here to free it.
        delete list_->takeItem(kChannelCount);
    }
}

// The base handler runs first; centred_ then keeps later shows wherever the user has moved the
// window.
void Form2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    CentreOnFirstShow(this, centred_);
}

}  // namespace skellan::ui
