// Drives the receiver window with generated audio fed in blocks, as a sound card would.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <filesystem>

#include "pass_generator.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/ui/chart_view.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/receiver_window.h"
#include "skellan/ui/waterfall.h"
#include "test_support.h"

using namespace skellan;
using namespace skellan::ui;

namespace {

class FakePrompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget*) override { return {}; }
    void ShowError(QWidget*, const QString& message) override { errors.append(message); }
    QStringList errors;
};

// Generated audio instead of a sound card.
class FedInput : public AudioInput {
  public:
    QList<Device> devices() const override {
        return {{"line", QStringLiteral("Line in"), false},
                {"radio", QStringLiteral("The radio's audio"), true}};
    }
    bool Start(const QByteArray& deviceId, QString&) override {
        started = deviceId;
        return true;
    }
    void Stop() override { started.clear(); }
    double sampleRate() const override { return 8000; }

    // In blocks of 20 ms; `upTo` samples of `audio` from `from`.
    void Feed(const std::vector<float>& audio, std::size_t from, std::size_t upTo) {
        for (std::size_t at = from; at < upTo && !started.isEmpty(); at += 160) {
            const std::size_t end = std::min(upTo, at + 160);
            emit samplesArrived(QVector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                               audio.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }
    void Lose() { emit failed(QStringLiteral("the audio input was removed")); }

    QByteArray started;
};

const std::string kText =
    "RYRYRY\r\n-10419-11756-12667-13826-14644-15897-16699-17697-18002-19581\r\nHI HI\r\n"
    "-50442-51762-52674-53002-54503-55481-56500-57519-58798-59099\r\n";

std::vector<float> Audio() {
    test::FskSettings settings;
    settings.markHz = 1270;
    settings.spaceHz = 2120;
    settings.snrDb = 8;
    return test::Modulate(test::TeleprinterCodes(kText), settings);
}

}  // namespace

class ReceiverWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        module_ = std::make_unique<Module1>();
        auto prompts = std::make_unique<FakePrompts>();
        prompts_ = prompts.get();
        window_ = std::make_unique<Form1>(*module_, std::move(prompts));
        window_->SetAudioInputFactory([this] {
            auto input = std::make_unique<FedInput>();
            input_ = input.get();
            return input;
        });
        window_->show();
        window_->findChild<QAction*>(QStringLiteral("MenuReceiveListen"))->trigger();
        receiver_ = window_->receiverWindow();
        QVERIFY(receiver_ != nullptr && receiver_->isVisible());
        receiver_->SetFolder(QString::fromStdString(dir_->File("logs")));
    }

    void cleanup() {
        if (receiver_) {
            delete receiver_.data();
        }
        window_.reset();
        module_.reset();
        dir_.reset();
    }

    void offersTheInputsWithTheDefaultChosen() {
        auto* devices = receiver_->findChild<QComboBox*>(QStringLiteral("DeviceList"));
        QCOMPARE(devices->count(), 2);
        QCOMPARE(devices->currentText(), QStringLiteral("The radio's audio"));
        QVERIFY(ReceiverWindow::DefaultFolder().endsWith(QStringLiteral("/Skellan")));
        window_->findChild<QAction*>(QStringLiteral("MenuReceiveListen"))->trigger();
        QCOMPARE(window_->receiverWindow(), receiver_.data());  // one receiver window
    }

    void decodesThePassLiveIntoANewLog() {
        const std::vector<float> audio = Audio();
        click("Start");
        QVERIFY(receiver_->listening());
        QCOMPARE(input_->started, QByteArray("radio"));
        const std::string log = receiver_->logPath().toStdString();
        QVERIFY(QFileInfo(receiver_->logPath()).fileName().startsWith(QStringLiteral("ao7-")));
        QCOMPARE(module_->CurrentLogPath, log);
        QCOMPARE(status(), QString::fromStdString(log) + "   (0 complete lines)");

        // Up to the end of the first telemetry line: it is in the window before the pass ends.
        const std::size_t firstLineEnd = static_cast<std::size_t>(
            test::AirSeconds(test::TeleprinterCodes(kText.substr(0, 72)).size(), {}) * 8000 + 800);
        input_->Feed(audio, 0, firstLineEnd);
        QCOMPARE(status(), QString::fromStdString(log) + "   (1 complete lines)");
        QVERIFY(receiver_->decodedText().contains(QStringLiteral("-10419-11756")));
        QCOMPARE(window_->chartView()->rowCount(), 1);
        QVERIFY(receiver_->waterfall()->rows() > 10);
        QVERIFY(receiver_->waterfall()->marked());
        QVERIFY(std::abs(receiver_->waterfall()->markHz() - 1270) < 20);
        QVERIFY(std::abs(receiver_->waterfall()->spaceHz() - 2120) < 20);
        QVERIFY(receiver_->findChild<QProgressBar*>(QStringLiteral("LevelMeter"))->value() > -30);
        // The log holds what was decided so far.
        QVERIFY(test::ReadFile(log).find("-10419-11756") != std::string::npos);

        input_->Feed(audio, firstLineEnd, audio.size());
        saveScreenshot(receiver_->grab().toImage(), "receiver-window.png");
        click("Stop");
        QVERIFY(!receiver_->listening());
        QVERIFY(input_->started.isEmpty());
        QCOMPARE(test::ReadFile(log), header() + kText);
        QCOMPARE(status(), QString::fromStdString(log) + "   (2 complete lines)");
        QCOMPARE(module_->Channels[6].Count, 2);
        QCOMPARE(text1(6), QStringLiteral("13.96"));

        // Save works on the log as on any other.
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QVERIFY(prompts_->errors.isEmpty());
        QVERIFY(test::ReadFile(ReportPathFor(log)).find("-50442-51762") != std::string::npos);
    }

    void aLostInputStopsListeningAndKeepsTheLog() {
        const std::vector<float> audio = Audio();
        click("Start");
        const QString log = receiver_->logPath();
        input_->Feed(audio, 0, audio.size() * 3 / 4);  // past the first telemetry line
        input_->Lose();
        QVERIFY(!receiver_->listening());
        QCOMPARE(prompts_->errors.size(), 1);
        QVERIFY(prompts_->errors.first().contains(QStringLiteral("the audio input was removed")));
        QVERIFY(prompts_->errors.first().contains(log));
        QVERIFY(test::ReadFile(log.toStdString()).starts_with(header() + "RYRYRY\r\n-10419"));
        QVERIFY(receiver_->findChild<QPushButton*>(QStringLiteral("Start"))->isEnabled());
    }

    void stoppingWithNothingHeardLeavesNoLog() {
        click("Start");
        const QString log = receiver_->logPath();
        QVERIFY(QFileInfo::exists(log));
        input_->Feed(std::vector<float>(8000 * 3, 0.0f), 0, 8000 * 3);
        click("Stop");
        QVERIFY(!QFileInfo::exists(log));
        QCOMPARE(receiver_->findChild<QLabel*>(QStringLiteral("ReceiverState"))->text(),
                 QStringLiteral("Not listening. Nothing was heard, so no log was kept."));
        QVERIFY(module_->CurrentLogPath.empty());
    }

    void openingALogStopsListening() {
        click("Start");
        test::WriteFile(dir_->File("other.txt"), test::Frame({}));
        window_->OpenLog(QString::fromStdString(dir_->File("other.txt")));
        QVERIFY(!receiver_->listening());
        QCOMPARE(module_->CurrentLogPath, dir_->File("other.txt"));
    }

    void aFolderThatCannotBeMadeIsAClearError() {
        test::WriteFile(dir_->File("file"), "");
        receiver_->SetFolder(QString::fromStdString(dir_->File("file/logs")));
        click("Start");
        QVERIFY(!receiver_->listening());
        QCOMPARE(prompts_->errors.size(), 1);
        QVERIFY(prompts_->errors.first().contains(QStringLiteral("Not a directory")));
        QVERIFY(input_->started.isEmpty());
    }

  private:
    // The log's first line, as the session wrote it when it started.
    std::string header() const {
        const std::string log = test::ReadFile(receiver_->logPath().toStdString());
        const std::string first = log.substr(0, log.find("\r\n"));
        const auto parsed = ParseReceiverLogHeader(first);
        if (!parsed || parsed->kind != ReceiverLogHeader::Source::Listening ||
            parsed->source != "The radio's audio" || parsed->start == kNoTime) {
            return "(no header) ";
        }
        return first + "\r\n";
    }

    static void saveScreenshot(const QImage& image, const char* name) {
        const QByteArray folder = qgetenv("SKELLAN_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QLatin1String(name)));
        }
    }

    void click(const char* button) {
        QTest::mouseClick(receiver_->findChild<QPushButton*>(QLatin1String(button)),
                          Qt::LeftButton);
    }
    QString status() const {
        return window_->findChild<QLineEdit*>(QStringLiteral("Text4"))->text();
    }
    QString text1(int i) const {
        return window_->findChild<QLineEdit*>(QStringLiteral("Text1_%1").arg(i))->text();
    }

    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<Module1> module_;
    FakePrompts* prompts_ = nullptr;
    FedInput* input_ = nullptr;
    std::unique_ptr<Form1> window_;
    QPointer<ReceiverWindow> receiver_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ReceiverWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "receiver_window_test.moc"
