// Drives the chart frame with the pointer, the wheel and the keys, on the offscreen platform.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLabel>
#include <QLineSeries>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/ui/chart_view.h"
#include "skellan/ui/look.h"
#include "test_support.h"

using namespace skellan;
using namespace skellan::ui;

namespace {

using Range = std::pair<double, double>;

// Mean 165.23 / 12 = 13.77, with the lowest value 13.20 at sample 1 and the highest 14.51 at
// sample 3, which gives the whole-history statistics below.
constexpr double kVolts[] = {13.20, 13.45, 14.51, 13.90, 13.62, 14.05,
                             13.33, 13.79, 14.20, 13.51, 13.96, 13.71};
constexpr int kSamples = 12;
const QString kWholeStatistics = QStringLiteral("min 13.20 V   max 14.51 V   mean 13.77 V");

// Pads the name with blanks to kNameWidth, as a channel record holds it.
ChannelRecord Named(std::string name, std::string unit) {
    ChannelRecord channel;
    name.resize(kNameWidth, ' ');
    channel.Name = std::move(name);
    channel.Unit = std::move(unit);
    return channel;
}

// Twelve battery voltages, two to a minute from 22:15 when `timed`.
ChannelRecord Battery(bool timed) {
    // Sample k is kept at index k - 1, while the chart numbers samples from 1.
    ChannelRecord channel = Named("Battery Voltage", "V");
    channel.Count = kSamples;
    for (int k = 1; k <= kSamples; ++k) {
        channel.Values[k - 1] = kVolts[k - 1];
        if (timed) {
            // Integer division pairs the samples: 1 and 2 at 22:15, 3 and 4 at 22:16, through 11
            // and 12 at 22:20.
            channel.Origins[k - 1].time = UtcFromCivil(2026, 12, 12, 22, 15 + (k - 1) / 2);
        }
    }
    return channel;
}

// A long history that rises and falls.
ChannelRecord Wavy(int count) {
    // Values stay between 50 and 350 and repeat about every 44 samples, so any zoom shows rises
    // and falls.
    ChannelRecord channel = Named("+X Quad. Curr", "mA");
    channel.Count = static_cast<std::int16_t>(count);
    for (int k = 1; k <= count; ++k) {
        channel.Values[k - 1] = 200 + 150 * std::sin(k / 7.0);
    }
    return channel;
}

bool IsNiceStep(double step) {
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    for (double nice : {1.0, 2.0, 5.0, 10.0}) {
        if (std::abs(mantissa - nice) < 1e-9) {
            return true;
        }
    }
    return false;
}

}  // namespace

// QtTest calls init before and cleanup after each slot, so every test starts with a new window and
// frame.
class ChartViewTest : public QObject {
    Q_OBJECT

  private slots:
    // The frame where the main window has it, on the same grey.
    void init() {
        // The frame is placed 8 pixels in from each side and 4 from the top and bottom of the 817
        // by 297 window.
        window_ = std::make_unique<QWidget>();
        QPalette grey = window_->palette();
        grey.setColor(QPalette::Window, kPanelGrey);
        grey.setColor(QPalette::Base, kPanelGrey);
        window_->setPalette(grey);
        window_->resize(817, 297);
        frame_ = new ChannelChartView(window_.get());
        frame_->setStyle(MakeFrameStyle(frame_));
        frame_->setGeometry(8, 4, 801, 289);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTest::mouseMove(window_.get(), QPoint(1, 1));  // off the chart, as a test may leave it
    }

    // Deleting the window also deletes the frame, its child; frame_ dangles until the next init
    // sets it.
    void cleanup() { window_.reset(); }

    void hoverReadsTheNearestSample_data() {
        QTest::addColumn<bool>("timed");
        QTest::addColumn<int>("sample");
        QTest::addColumn<QString>("readout");
        // With times, the readout adds the sample's minute.
        QTest::newRow("with times") << true << 3 << "Sample 3: 14.51 V at 2026-12-12 22:16Z";
        QTest::newRow("last, with times")
            << true << 12 << "Sample 12: 13.71 V at 2026-12-12 22:20Z";
        QTest::newRow("without times") << false << 3 << "Sample 3: 14.51 V";
    }

    void hoverReadsTheNearestSample() {
        QFETCH(bool, timed);
        QFETCH(int, sample);
        QFETCH(QString, readout);
        frame_->ShowChannel(Battery(timed));
        // A pointer a few pixels off the sample still reads it, and the label must fit inside the
        // viewport.
        QTest::mouseMove(viewport(), samplePoint(sample) + QPoint(3, -4));
        QVERIFY(readoutLabel()->isVisible());
        QCOMPARE(readoutLabel()->text(), readout);
        QVERIFY(viewport()->rect().contains(readoutLabel()->geometry()));

        // Halfway to the previous sample neither is near enough, so the readout hides.
        QTest::mouseMove(viewport(), (samplePoint(sample) + samplePoint(sample - 1)) / 2);
        QVERIFY(!readoutLabel()->isVisible());
        QTest::mouseMove(viewport(), samplePoint(sample));
        QVERIFY(readoutLabel()->isVisible());
        // Leaving the viewport hides the readout too.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(viewport(), &leave);
        QVERIFY(!readoutLabel()->isVisible());
    }

    // On a sample the readout replaces the chart's tip; between samples a help event still shows
    // the "graphical value" tip.
    void readoutStandsInForTheChartsTip() {
        frame_->ShowChannel(Battery(true));
        QTest::mouseMove(viewport(), samplePoint(3));
        QVERIFY(!showsToolTipAt(samplePoint(3)));
        const QPoint between = (samplePoint(3) + samplePoint(4)) / 2;
        QTest::mouseMove(viewport(), between);
        QVERIFY(showsToolTipAt(between));
        // The tip is global to the application, so it is hidden and waited out before the next
        // test.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void wheelZoomsAroundThePointer() {
        frame_->ShowChannel(Battery(false));
        // The whole history shows half a sample of margin at each end.
        QCOMPARE(frame_->shownRange(), Range(0.5, 12.5));
        QCOMPARE(statistics(), kWholeStatistics);

        const QPoint atFour = samplePoint(4);
        // Positive notches zoom in around the pointer; afterwards the labels and statistics cover
        // only samples 3 to 8, whose mean is 83.20 / 6 = 13.87.
        turnWheel(atFour, 3);
        const auto [first, last] = frame_->shownRange();
        QCOMPARE_LT(last - first, 7.0);
        QVERIFY((samplePoint(4) - atFour).manhattanLength() <= 2);  // it stays under the pointer
        QCOMPARE(frame_->axisLabels(), (QStringList{"3", "4", "5", "6", "7", "8"}));
        QCOMPARE(statistics(), QStringLiteral("min 13.33 V   max 14.51 V   mean 13.87 V"));
        QCOMPARE(readoutLabel()->text(), QStringLiteral("Sample 4: 13.90 V"));

        // Zooming in stops at a width of four samples.
        turnWheel(atFour, 20);  // no deeper than a few samples
        QCOMPARE(frame_->shownRange().second - frame_->shownRange().first, 4.0);
        // Zooming out stops at the whole history.
        turnWheel(atFour, -40);  // no wider than the whole history
        QCOMPARE(frame_->shownRange(), Range(0.5, 12.5));
        QCOMPARE(statistics(), kWholeStatistics);
    }

    // Starting 10 pixels outside samples 5 and 9 puts both band edges between samples, so exactly
    // 5 to 9 are shown, with mean 68.99 / 5 = 13.80.
    void draggedBandZoomsToItsSamples() {
        frame_->ShowChannel(Battery(true));
        const QPoint from = samplePoint(5) - QPoint(10, 0);
        const QPoint to = samplePoint(9) + QPoint(10, 0);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport(), (from + to) / 2);
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
        const auto [first, last] = frame_->shownRange();
        QVERIFY2(first > 4 && first < 5 && last > 9 && last < 10,
                 qPrintable(QStringLiteral("%1 to %2").arg(first).arg(last)));
        QCOMPARE(frame_->axisLabels(), (QStringList{"5", "6", "7", "8", "9"}));
        QCOMPARE(statistics(), QStringLiteral("min 13.33 V   max 14.20 V   mean 13.80 V"));
        // The value axis fits the samples shown.
        QCOMPARE_LE(valueAxis()->min(), 13.33);
        QCOMPARE_GE(valueAxis()->max(), 14.20);
        QCOMPARE_LT(valueAxis()->max() - valueAxis()->min(), 14.51 - 13.20);

        // The right button widens the band, up to the whole history.
        QTest::mouseClick(viewport(), Qt::RightButton, {}, samplePoint(7));
        const auto [wideFirst, wideLast] = frame_->shownRange();
        QCOMPARE_GT(wideLast - wideFirst, last - first);
        QTest::mouseClick(viewport(), Qt::RightButton, {}, samplePoint(7));
        QTest::mouseClick(viewport(), Qt::RightButton, {}, samplePoint(7));
        QCOMPARE(frame_->shownRange(), Range(0.5, 12.5));
        QCOMPARE(statistics(), kWholeStatistics);
    }

    // A key of 0 stands for the double click instead of a key press.
    void gesturesShowTheWholeHistoryAgain_data() {
        QTest::addColumn<int>("key");  // none: a double click
        QTest::newRow("double click") << 0;
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Home") << int(Qt::Key_Home);
        QTest::newRow("R") << int(Qt::Key_R);
    }

    void gesturesShowTheWholeHistoryAgain() {
        QFETCH(int, key);
        frame_->ShowChannel(Battery(false));
        turnWheel(samplePoint(6), 2);
        QVERIFY(frame_->shownRange() != Range(0.5, 12.5));
        if (key == 0) {
            QTest::mouseDClick(viewport(), Qt::LeftButton, {}, samplePoint(6));
        } else {
            // The click gives the chart view focus so the key press reaches it.
            QTest::mouseClick(viewport(), Qt::LeftButton, {}, samplePoint(6));  // takes focus
            QVERIFY(frame_->chartView()->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        }
        QCOMPARE(frame_->shownRange(), Range(0.5, 12.5));
        QCOMPARE(frame_->axisLabels().size(), kSamples);
        QCOMPARE(statistics(), kWholeStatistics);
    }

    // Zooms in one notch at a time around sample 150 of 300 until the range stops changing,
    // checking at each step that labels are sample numbers inside the range, that there are 3 to
    // 15 of them, that the value axis uses 3 to 11 ticks on a 1, 2 or 5 step, and that every shown
    // sample lies on the axis.
    void axesStayReadableAtEveryZoom() {
        frame_->ShowChannel(Wavy(300));
        Range before;
        // A default pair is (0, 0), which differs from any shown range, so the first pass always
        // runs.
        for (int turn = 0; frame_->shownRange() != before; ++turn) {
            before = frame_->shownRange();
            const auto [first, last] = before;
            const QStringList labels = frame_->axisLabels();
            QVERIFY2(labels.size() >= 3 && labels.size() <= 15,
                     qPrintable(QStringLiteral("%1 labels on %2 to %3")
                                    .arg(labels.size())
                                    .arg(first)
                                    .arg(last)));
            for (const QString& label : labels) {
                QVERIFY(label.toInt() >= first && label.toInt() <= last);
            }
            const QValueAxis* values = valueAxis();
            QVERIFY(IsNiceStep((values->max() - values->min()) / (values->tickCount() - 1)));
            QVERIFY(values->tickCount() >= 3 && values->tickCount() <= 11);
            // Samples from the first whole number in the range to the last are the ones shown.
            for (int k = static_cast<int>(std::ceil(first)); k <= last; ++k) {
                QVERIFY(frame_->rowValue(k) >= values->min() &&
                        frame_->rowValue(k) <= values->max());
            }
            // Guards against a zoom that never settles.
            QVERIFY(turn < 50);

            // Sample 150's position is measured again each turn, since every zoom moves it.
            turnWheel(samplePoint(150), 1);
        }
        QCOMPARE(frame_->shownRange().second - frame_->shownRange().first, 4.0);
    }

    // A zoomed channel replaced by an empty one leaves no statistics or labels, and neither the
    // wheel nor the pointer brings anything back.
    void emptyChannelHasNothingToRead() {
        frame_->ShowChannel(Battery(true));
        turnWheel(samplePoint(6), 2);
        ChannelRecord empty = Battery(true);
        empty.Count = 0;
        frame_->ShowChannel(empty);
        QVERIFY(statistics().isEmpty());
        QVERIFY(frame_->axisLabels().isEmpty());
        const QPoint middle = viewport()->rect().center();
        turnWheel(middle, 2);
        QTest::mouseMove(viewport(), middle);
        QVERIFY(!readoutLabel()->isVisible());
        QVERIFY(statistics().isEmpty());
    }

    // As a live pass adds sample after sample, the screen shows what a fresh drawing would:
    // no piece of an earlier marker stays behind.
    void liveUpdatesLeaveNoFragments() {
        // The same values are shown with the count growing from 1 to 12, the way a live pass
        // grows.
        ChannelRecord growing = Battery(false);
        for (int count = 1; count <= kSamples; ++count) {
            growing.Count = static_cast<std::int16_t>(count);
            frame_->ShowChannel(growing);
            QTest::qWait(30);  // painted, as between two lines of a pass
        }
        // The window as painted step by step on screen is compared pixel by pixel with a fresh
        // rendering of it.
        QScreen* screen = window_->windowHandle()->screen();
        const QImage onScreen =
            screen->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawnAfresh = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen.size(), drawnAfresh.size());
        int differing = 0;
        for (int y = 0; y < onScreen.height(); ++y) {
            for (int x = 0; x < onScreen.width(); ++x) {
                differing += onScreen.pixel(x, y) != drawnAfresh.pixel(x, y);
            }
        }
        QCOMPARE(differing, 0);
    }

    // Every marker, the first and the last included, lies whole inside the plot.
    void markersAreWholeInsideThePlot() {
        // Equal values and a single value give the value axis no spread of its own, the cases most
        // likely to put markers on its edge.
        ChannelRecord flat = Named("+5V Bus", "V");
        flat.Count = 3;
        flat.Values = {5.0, 5.0, 5.0};
        ChannelRecord single = Named("+5V Bus", "V");
        single.Count = 1;
        single.Values = {4.2};
        for (const ChannelRecord& channel : {Battery(false), Wavy(40), flat, single}) {
            frame_->ShowChannel(channel);
            QChart* chart = frame_->chartView()->chart();
            const QRectF plot = chart->plotArea();
            // Shrinking the plot by a marker's radius on every side means a centre inside it
            // leaves the whole marker inside the plot.
            const qreal radius = frame_->series()->markerSize() / 2;
            for (int k = 1; k <= frame_->rowCount(); ++k) {
                const QPointF at =
                    chart->mapToPosition(QPointF(k, frame_->rowValue(k)), frame_->series());
                QVERIFY2(plot.adjusted(radius, radius, -radius, -radius).contains(at),
                         qPrintable(QStringLiteral("%1 sample %2").arg(channel.Count).arg(k)));
            }
        }
    }

    // SKELLAN_SCREENSHOT_DIR=/some/folder chart_view_tests keeps the picture as chart-zoom.png.
    void zoomedReceiveLogReadsItsTimes() {
        Module1 module;
        test::RecordingDisplay display;
        InitChannels(module, display);
        module.CurrentLogPath = SKELLAN_RECEIVE_LOG;
        // Decodes the bundled receive log; no value back is taken as success.
        QVERIFY(!DecodeLog(module, display).has_value());
        frame_->ShowChannel(module.Channels[6]);
        QCOMPARE_GE(frame_->rowCount(), 12);

        const QPoint from = samplePoint(3) - QPoint(8, 0);
        const QPoint to = samplePoint(10) + QPoint(8, 0);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
        // A band from just outside sample 3 to just outside sample 10 labels exactly 3 through 10.
        QCOMPARE(frame_->axisLabels().first(), QStringLiteral("3"));
        QCOMPARE(frame_->axisLabels().last(), QStringLiteral("10"));
        QTest::mouseMove(viewport(), samplePoint(6));
        QVERIFY(readoutLabel()->text().startsWith(QStringLiteral("Sample 6: ")));
        QVERIFY(readoutLabel()->text().contains(QStringLiteral(" V at 2026-12-12 22:")));

        // The picture is saved only when the variable names a folder.
        const QByteArray folder = qgetenv("SKELLAN_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            window_->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath("chart-zoom.png"));
        }
    }

  private:
    // Pointer, wheel and help events all go to the chart view's viewport.
    QWidget* viewport() const { return frame_->chartView()->viewport(); }
    QLabel* readoutLabel() const { return label("ChartReadout"); }
    QString statistics() const { return label("ChartStatistics")->text(); }
    // The first vertical axis is the value axis the tests check.
    QValueAxis* valueAxis() const {
        return qobject_cast<QValueAxis*>(frame_->chartView()->chart()->axes(Qt::Vertical).first());
    }

    QLabel* label(const char* name) const {
        auto* found = frame_->findChild<QLabel*>(QLatin1String(name));
        // The assert stops debug builds only; release builds return the null.
        Q_ASSERT(found != nullptr);
        return found;
    }

    // Where sample k is drawn, in the viewport.
    QPoint samplePoint(int k) const {
        QChart* chart = frame_->chartView()->chart();
        const QPointF at = chart->mapToPosition(QPointF(k, frame_->rowValue(k)), frame_->series());
        return frame_->chartView()->mapFromScene(chart->mapToScene(at));
    }

    // One notch is 120 eighths of a degree on the vertical angle; the event is sent directly, so
    // the zoom is done when this returns.
    void turnWheel(QPoint at, int notches) {
        QWheelEvent wheel(at, viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &wheel);
    }

    // Sends a tool-tip request at the point and reports whether the chart's own "graphical value"
    // tip appeared.
    bool showsToolTipAt(QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &help);
        return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("graphical value");
    }

    std::unique_ptr<QWidget> window_;
    // Owned by window_ and deleted with it.
    ChannelChartView* frame_ = nullptr;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Fusion makes the drawing independent of the platform's own style, so pixel positions and
    // comparisons stay steady.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ChartViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "chart_view_test.moc"
