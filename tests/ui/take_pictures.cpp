// Takes the pictures of docs/ from the real windows on a display: the main window with a
// log open and its History menu pulled down, and the receiver window while a generated
// pass plays through the sound card. scripts/take-pictures runs it under xvfb-run with a
// private audio server whose default input is the loopback of its output.
//
//   take_pictures LOG WORKFOLDER PICTUREFOLDER
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <cstdio>

#include "pass_generator.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/receiver_window.h"
#include "test_support.h"

using namespace skellan;

namespace {

// Nothing waits for a click: errors are printed, and questions get their first answer.
class ScriptedPrompts : public ui::UserPrompts {
  public:
    QString ChooseLog(QWidget*) override { return {}; }
    void ShowError(QWidget*, const QString& message) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
    }
    int Ask(QWidget*, const QString&, const QString&, const QStringList&) override { return 0; }
};

int Fail(const char* what) {
    std::fprintf(stderr, "take_pictures: %s\n", what);
    return 1;
}

// What the screen shows in `area`, as a user would see it.
bool SaveScreen(const QRect& area, const QString& file) {
    QTest::qWait(400);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
        0, area.x(), area.y(), area.width(), area.height());
    return picture.save(file);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc != 4) {
        return Fail("usage: take_pictures LOG WORKFOLDER PICTUREFOLDER");
    }
    const QString log = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const std::string work = argv[2];
    const QDir pictures(QString::fromLocal8Bit(argv[3]));

    Module1 module;
    ui::Form1 window(module, std::make_unique<ScriptedPrompts>());
    ui::ArchiveSettings noArchive = ui::ArchiveSettings::Load();
    noArchive.enabled = false;
    window.SetArchiveSettings(noArchive);
    window.show();
    window.move(40, 40);
    window.OpenLog(log);
    QTest::qWait(300);

    auto* history = window.findChild<QMenu*>(QStringLiteral("MnuHistory"));
    window.menuBar()->setActiveAction(history->menuAction());
    QTest::qWait(300);
    if (!history->isVisible()) {
        return Fail("the History menu did not open");
    }
    QRect area = window.frameGeometry().united(history->geometry());
    if (!SaveScreen(area, pictures.filePath(QStringLiteral("main-window.png")))) {
        return Fail("cannot save main-window.png");
    }
    history->close();

    // A pass of four telemetry lines, played as a radio would into the sound card.
    std::string text = "RYRYRY RYRYRY\r\n";
    const auto values = test::FrameValues(7);
    for (int row = 0; row < 4; ++row) {
        text += test::TelemetryLine(row + 1, values[static_cast<std::size_t>(row)]) + "\r\n";
    }
    test::FskSettings settings;
    settings.sampleRate = 48000;
    settings.snrDb = 14;
    const std::vector<float> audio = test::Modulate(test::TeleprinterCodes(text), settings);
    const std::string wav = work + "/pass.wav";
    if (!test::WriteAudio(wav, audio, 48000, test::AudioFormat::kWavPcm16)) {
        return Fail("cannot write the audio");
    }

    window.ListenCommand();
    ui::ReceiverWindow* receiver = window.receiverWindow();
    receiver->move(window.frameGeometry().right() + 20, 40);
    receiver->SetFolder(QString::fromStdString(work + "/logs"));
    QTest::qWait(300);
    receiver->StartListening();
    if (!receiver->listening()) {
        return Fail("cannot listen to the default input");
    }
    QProcess player;
    player.start(QStringLiteral("paplay"), {QString::fromStdString(wav)});
    if (!player.waitForStarted(5000)) {
        return Fail("cannot start paplay");
    }
    // Once the third telemetry line is in: the pass is still arriving.
    const double seconds = static_cast<double>(audio.size()) / 48000;
    QElapsedTimer clock;
    clock.start();
    while (module.CompleteLineCount < 3 && clock.elapsed() < (seconds + 10) * 1000) {
        QTest::qWait(50);
    }
    QTest::qWait(1500);
    if (!SaveScreen(receiver->frameGeometry(),
                    pictures.filePath(QStringLiteral("receiver-window.png")))) {
        return Fail("cannot save receiver-window.png");
    }
    while (player.state() != QProcess::NotRunning && clock.elapsed() < (seconds + 20) * 1000) {
        QTest::qWait(50);
    }
    QTest::qWait(500);
    receiver->StopListening();
    std::printf("%lld complete lines heard\n", static_cast<long long>(module.CompleteLineCount));
    return module.CompleteLineCount == 4 ? 0 : Fail("not every line was heard");
}
