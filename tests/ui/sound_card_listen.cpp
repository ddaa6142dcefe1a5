// End to end through a real audio server: plays a generated pass into the server with
// paplay and listens to the server's default input in the receiver window, as a user with
// a radio on the sound card would. tests/ui/sound_card_test.sh starts a private server
// whose default input is the loopback of its output, and runs this.
//
//   sound_card_listen FOLDER
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "pass_generator.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/receiver_window.h"
#include "test_support.h"

using namespace skellan;

namespace {

class ConsolePrompts : public ui::UserPrompts {
  public:
    QString ChooseLog(QWidget*) override { return {}; }
    void ShowError(QWidget*, const QString& message) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
    }
};

int Fail(const char* what) {
    std::fprintf(stderr, "sound card test failed: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        return Fail("usage: sound_card_listen FOLDER");
    }
    const std::string folder = argv[1];
    const std::string text =
        "RYRYRY\r\n" + test::TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581}) +
        "\r\n" + test::TelemetryLine(5, {442, 762, 674, 2, 503, 481, 500, 519, 798, 99}) + "\r\n";
    test::FskSettings settings;
    settings.sampleRate = 48000;
    settings.snrDb = 20;
    const std::string wav = folder + "/pass.wav";
    if (!test::WriteAudio(wav, test::Modulate(test::TeleprinterCodes(text), settings), 48000,
                          test::AudioFormat::kWavPcm16)) {
        return Fail("cannot write the audio");
    }

    Module1 module;
    ui::Form1 window(module, std::make_unique<ConsolePrompts>());
    window.show();
    window.ListenCommand();
    ui::ReceiverWindow* receiver = window.receiverWindow();
    receiver->SetFolder(QString::fromStdString(folder));
    receiver->StartListening();
    if (!receiver->listening()) {
        return Fail("cannot listen to the default input");
    }
    QProcess player;
    player.start(QStringLiteral("paplay"), {QString::fromStdString(wav)});
    if (!player.waitForStarted(5000)) {
        return Fail("cannot start paplay");
    }
    QElapsedTimer clock;
    clock.start();
    while (player.state() != QProcess::NotRunning && clock.elapsed() < 120'000) {
        QTest::qWait(50);
    }
    QTest::qWait(500);  // what is still in the buffers
    receiver->StopListening();

    const std::string log = test::ReadFile(receiver->logPath().toStdString());
    std::printf("%s", log.c_str());
    if (log.find(test::TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581}) +
                 "\r\n") == std::string::npos ||
        log.find(test::TelemetryLine(5, {442, 762, 674, 2, 503, 481, 500, 519, 798, 99}) +
                 "\r\n") == std::string::npos) {
        return Fail("the telemetry lines did not arrive in the log");
    }
    if (module.Channels[6].Count != 2 || module.CompleteLineCount != 2) {
        return Fail("the telemetry lines did not reach the channel table");
    }
    std::printf("both telemetry lines heard through the audio server\n");
    return 0;
}
