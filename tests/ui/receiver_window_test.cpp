// Drives the receiver window with generated audio fed in blocks, as a sound card would.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <filesystem>

#include "pass_generator.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/ui/chart_view.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/receiver_window.h"
#include "skellan/ui/waterfall.h"
#include "test_support.h"

using namespace skellan;
using namespace skellan::ui;

namespace {

// Answers each prompt from a queue the test fills beforehand and records what was asked, so a test
// can script a run of user replies and check the questions, folders and errors afterwards.
class FakePrompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget*) override {
        // An empty queue gives an empty string, which the tests treat as a file dialog cancelled
        // by the user.
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    // Errors are only collected, so a test can count them and read their text.
    void ShowError(QWidget*, const QString& message) override { errors.append(message); }
    // The folder the dialog would open at is recorded, to be checked against the expected starting
    // folder; an empty queue gives an empty string, as for a cancelled dialog.
    QString ChooseFolder(QWidget*, const QString&, const QString& folder) override {
        foldersShown.append(folder);
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    // The question text is recorded and the next queued index is returned, counting from 0 for the
    // first button; an empty queue gives -1, which the tests treat as the question closed without
    // an answer.
    int Ask(QWidget*, const QString&, const QString& question, const QStringList&) override {
        questions.append(question);
        return choices.isEmpty() ? -1 : choices.takeFirst();
    }
    // The work runs at once, after `duringWork` has done what a user does meanwhile.
    void RunWithProgress(QWidget*, const QString&, const QString&,
                         const std::function<void(const ProgressReport&)>& work) override {
        // `duringWork` runs before `work`, so anything it does happens while the window still
        // counts the work as in progress.
        if (duringWork) {
            duringWork();
        }
        // The progress callback ignores the fraction it is given and always returns true, so the
        // work runs to its end.
        work([](double) { return true; });
    }

    QStringList answers;  // chosen logs
    QStringList folders;  // chosen folders
    // `foldersShown` and `questions` are recorded rather than answered; the tests clear them
    // before each case they check.
    QStringList foldersShown;
    QList<int> choices;  // answers to questions
    QStringList questions;
    QStringList errors;
    // If this is left empty, RunWithProgress only runs the work.
    std::function<void()> duringWork;
};

// Generated audio instead of a sound card.
class FedInput : public AudioInput {
  public:
    // Two inputs are listed, and only the second has its flag set; the tests expect "The radio's
    // audio" to be the one chosen at first.
    QList<Device> devices() const override {
        return {{"line", QStringLiteral("Line in"), false},
                {"radio", QStringLiteral("The radio's audio"), true}};
    }
    // Start never fails here and leaves the error string untouched; the id kept in `started` lets
    // tests check which input was opened.
    bool Start(const QByteArray& deviceId, QString&) override {
        started = deviceId;
        return true;
    }
    // Clearing `started` lets tests see that the window stopped the input, and it also ends any
    // Feed loop still running.
    void Stop() override { started.clear(); }
    // At 8000 samples a second, the 160-sample blocks in Feed last 20 ms each.
    double sampleRate() const override { return 8000; }

    // In blocks of 20 ms; `upTo` samples of `audio` from `from`.
    void Feed(const std::vector<float>& audio, std::size_t from, std::size_t upTo) {
        // `started` is checked before each block, so once the window stops the input, the
        // remaining audio is dropped; for example, a feed from 0 to 400 gives blocks 0–160,
        // 160–320 and 320–400.
        for (std::size_t at = from; at < upTo && !started.isEmpty(); at += 160) {
            const std::size_t end = std::min(upTo, at + 160);
            // Each block is copied into its own QVector, and `samplesArrived` is emitted with it.
            emit samplesArrived(QVector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                               audio.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }
    // The tests expect the window's message to begin with "Listening stopped:" and then this text.
    void Lose() { emit failed(QStringLiteral("the audio input was removed")); }

    QByteArray started;
};

// The lines end in CRLF, and the tests expect a finished log to hold exactly this text after its
// header line; the two number lines are what the status counts as "2 complete lines".
const std::string kText =
    "RYRYRY\r\n-10419-11756-12667-13826-14644-15897-16699-17697-18002-19581\r\nHI HI\r\n"
    "-50442-51762-52674-53002-54503-55481-56500-57519-58798-59099\r\n";

// FSK at 1270 Hz mark and 2120 Hz space with an 8 dB SNR; the waterfall checks expect these two
// tones within 20 Hz.
std::vector<float> Audio() {
    test::FskSettings settings;
    settings.markHz = 1270;
    settings.spaceHz = 2120;
    settings.snrDb = 8;
    return test::Modulate(test::TeleprinterCodes(kText), settings);
}

}  // namespace

// QtTest runs init before each private slot and cleanup after it, so every test starts with a
// fresh folder, module, main window and receiver window.
class ReceiverWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // The audio factory is set before the receiver window is opened, so the window gets a
    // FedInput; `input_` points at whichever input the factory made last.
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        module_ = std::make_unique<Module1>();
        auto prompts = std::make_unique<FakePrompts>();
        // The raw pointer is taken before ownership moves into Form1, which then owns the prompts.
        prompts_ = prompts.get();
        window_ = std::make_unique<Form1>(*module_, std::move(prompts));
        window_->SetAudioInputFactory([this] {
            auto input = std::make_unique<FedInput>();
            input_ = input.get();
            return input;
        });
        window_->show();
        // The receiver window is opened through the same menu action a user would use.
        window_->findChild<QAction*>(QStringLiteral("MenuReceiveListen"))->trigger();
        receiver_ = window_->receiverWindow();
        QVERIFY(receiver_ != nullptr && receiver_->isVisible());
        // Logs go to a folder inside the temporary directory, so the tests never write to
        // DefaultFolder.
        receiver_->SetFolder(QString::fromStdString(dir_->File("logs")));
    }

    // The QPointer is null if the window has already gone, so deleting only a live one avoids a
    // double delete; the main window is reset before the module it was given, and the folder is
    // removed last.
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
        // Triggering the action a second time must bring back the same receiver window, not make a
        // second one.
        window_->findChild<QAction*>(QStringLiteral("MenuReceiveListen"))->trigger();
        QCOMPARE(window_->receiverWindow(), receiver_.data());  // one receiver window
    }

    void decodesThePassLiveIntoANewLog() {
        const std::vector<float> audio = Audio();
        click("Start");
        QVERIFY(receiver_->listening());
        QCOMPARE(input_->started, QByteArray("radio"));
        const std::string log = receiver_->logPath().toStdString();
        // New logs are named with the "ao7-" prefix inside the chosen folder.
        QVERIFY(QFileInfo(receiver_->logPath()).fileName().startsWith(QStringLiteral("ao7-")));
        QCOMPARE(module_->CurrentLogPath, log);
        // The status line is the log path, three spaces, and the count of complete lines.
        QCOMPARE(status(), QString::fromStdString(log) + "   (0 complete lines)");

        // Up to the end of the first telemetry line: it is in the window before the pass ends.
        const std::size_t firstLineEnd = static_cast<std::size_t>(
            test::AirSeconds(test::TeleprinterCodes(kText.substr(0, 72)).size(), {}) * 8000 + 800);
        // The first 72 characters of kText run through the first telemetry line and its CRLF (8 +
        // 60 + 2 = 70) and two characters beyond it; their air time times 8000, plus 800 samples
        // (0.1 s), gives the sample count to feed.
        input_->Feed(audio, 0, firstLineEnd);
        QCOMPARE(status(), QString::fromStdString(log) + "   (1 complete lines)");
        QVERIFY(receiver_->decodedText().contains(QStringLiteral("-10419-11756")));
        // The chart gains a row as soon as the line is decoded, not when listening stops.
        QCOMPARE(window_->chartView()->rowCount(), 1);
        QVERIFY(receiver_->waterfall()->rows() > 10);
        QVERIFY(receiver_->waterfall()->marked());
        QVERIFY(std::abs(receiver_->waterfall()->markHz() - 1270) < 20);
        QVERIFY(std::abs(receiver_->waterfall()->spaceHz() - 2120) < 20);
        // The level meter must show a signal above -30.
        QVERIFY(receiver_->findChild<QProgressBar*>(QStringLiteral("LevelMeter"))->value() > -30);
        // The log holds what was decided so far.
        QVERIFY(test::ReadFile(log).find("-10419-11756") != std::string::npos);

        // The rest of the pass is fed before Stop, so the final log holds both lines.
        input_->Feed(audio, firstLineEnd, audio.size());
        saveScreenshot(receiver_->grab().toImage(), "receiver-window.png");
        click("Stop");
        QVERIFY(!receiver_->listening());
        QVERIFY(input_->started.isEmpty());
        // With the receive prefixes removed, the log must be exactly the session's header line
        // followed by kText.
        QCOMPARE(test::WithoutReceivePrefixes(test::ReadFile(log)), header() + kText);
        QCOMPARE(status(), QString::fromStdString(log) + "   (2 complete lines)");
        // Two telemetry lines give channel 6 two samples.
        QCOMPARE(module_->Channels[6].Count, 2);
        QCOMPARE(text1(6), QStringLiteral("13.96"));

        // Save works on the log as on any other.
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        // The report for the live log is written to ReportPathFor(log) with no error shown, and it
        // holds the second line's numbers.
        QVERIFY(prompts_->errors.isEmpty());
        QVERIFY(test::ReadFile(ReportPathFor(log)).find("-50442-51762") != std::string::npos);
    }

    // The value boxes keep each channel's first sample across logs; what arrives is shown
    // in the receiver window, and a pass can start a fresh table instead.
    void startOffersAFreshTableAndShowsWhatArrives() {
        const std::vector<float> audio = Audio();
        const std::string earlier = dir_->File("earlier.txt");
        test::WriteFile(earlier, test::Frame({}));
        // Choice indices follow the comment: 0 Fresh Table, 1 Add to Earlier Samples, 2 Cancel, -1
        // question closed; only 0 and 1 start listening, and only 0 drops the earlier samples.
        const struct {
            int choice;  // Fresh Table, Add to Earlier Samples, Cancel, closed
            bool listens;
            bool fresh;
        } answers[] = {{2, false, false}, {-1, false, false}, {1, true, false}, {0, true, true}};
        for (const auto& answer : answers) {
            // Each round reopens the earlier log, so every round starts from the same table, and
            // `before` copies the module to compare counts later.
            window_->OpenLog(QString::fromStdString(earlier));
            const auto before = std::make_unique<Module1>(*module_);
            const QString firstValue6 = text1(6);
            prompts_->questions.clear();
            // Exactly one choice is queued, and the question count is then checked to be 1, so a
            // second question would fail the test.
            prompts_->choices = {answer.choice};
            click("Start");
            QCOMPARE(prompts_->questions.size(), 1);
            QVERIFY(prompts_->questions.first().contains(QStringLiteral("fresh table")));
            QCOMPARE(receiver_->listening(), answer.listens);
            if (!answer.listens) {
                // When listening does not start, the earlier log must stay the current one.
                QCOMPARE(module_->CurrentLogPath, earlier);
                continue;
            }
            input_->Feed(audio, 0, audio.size());
            click("Stop");
            const QString log = receiver_->logPath();
            QCOMPARE(status(), log + "   (2 complete lines)");
            for (int i = 0; i < kChannelCount; ++i) {
                const ChannelRecord& channel = module_->Channels[i];
                // Only samples beyond those kept from the earlier log count as arrived; with a
                // fresh table `kept` is 0, so any sample of the pass is shown, and a channel that
                // gained nothing shows an empty value.
                const int kept = answer.fresh ? 0 : before->Channels[i].Count;
                const QString latest =
                    channel.Count > kept
                        ? QString::fromStdString(FormatValue(channel.Sample(channel.Count)))
                        : QString();
                QCOMPARE(receiver_->latestValue(i), latest);
                // The boxes: the first sample of the earlier log, or of this pass.
                QCOMPARE(text1(i), QString::fromStdString(FormatValue(channel.Sample(1))));
            }
            // The pass adds two samples to channel 6, on top of the earlier ones unless the table
            // was fresh.
            QCOMPARE(module_->Channels[6].Count,
                     (answer.fresh ? 0 : before->Channels[6].Count) + 2);
            QCOMPARE(window_->chartView()->rowCount(), module_->Channels[6].Count);
            QCOMPARE(text1(6), answer.fresh ? QStringLiteral("13.96") : firstValue6);
            QVERIFY(!receiver_->latestValue(6).isEmpty());
            // No line was withheld, because the 8 dB signal decodes cleanly.
            QCOMPARE(receiver_->findChild<QLabel*>(QStringLiteral("ReceivedLines"))->text(),
                     QStringLiteral("2 telemetry lines received, 0 withheld as unsure"));
        }
    }

    // Start ends following only when the user says so.
    void startWhileFollowingAsksFirst() {
        const std::string followed = dir_->File("followed.txt");
        test::WriteFile(followed, test::Frame({}));
        const struct {
            QList<int> choices;  // Stop Following and Listen or Keep Following, then the table
            bool listens;
        } answers[] = {{{1}, false}, {{-1}, false}, {{0, 1}, true}};
        for (const auto& answer : answers) {
            window_->FollowLog(QString::fromStdString(followed));
            prompts_->questions.clear();
            prompts_->choices = answer.choices;
            click("Start");
            // The question names the followed file.
            QVERIFY(prompts_->questions.first().contains(QString::fromStdString(followed)));
            QCOMPARE(receiver_->listening(), answer.listens);
            QCOMPARE(window_->following(), !answer.listens);
        }
        // Only the last case ends up listening, so one Stop ends that session.
        click("Stop");
    }

    // The log is kept when something was heard before the input was lost, and the message
    // says which.
    void aLostInputStopsListeningAndKeepsTheLog() {
        const std::vector<float> audio = Audio();
        const struct {
            std::size_t heard;  // samples fed before the input is lost
            bool kept;
        } losses[] = {{audio.size() * 3 / 4, true}, {4000, false}};  // past a line, before one
        for (const auto& loss : losses) {
            prompts_->errors.clear();
            // On rounds where the module already has rows, the table question is asked, and 1 adds
            // to the earlier samples.
            prompts_->choices = {1};  // added to the samples of the first row, when asked
            click("Start");
            const QString log = receiver_->logPath();
            input_->Feed(audio, 0, loss.heard);
            input_->Lose();
            QVERIFY(!receiver_->listening());
            QCOMPARE(prompts_->errors.size(), 1);
            const QString& message = prompts_->errors.first();
            QVERIFY(message.startsWith(
                QStringLiteral("Listening stopped: the audio input was removed. ")));
            // The log survives only if something was heard, and the message either names it or
            // says "no log was kept".
            QCOMPARE(QFileInfo::exists(log), loss.kept);
            QCOMPARE(message.contains(log), loss.kept);
            QCOMPARE(message.contains(QStringLiteral("no log was kept")), !loss.kept);
            if (loss.kept) {
                // A kept log holds the header line and the start of the first telemetry line heard
                // before the loss.
                QVERIFY(test::WithoutReceivePrefixes(test::ReadFile(log.toStdString()))
                            .starts_with(header() + "RYRYRY\r\n-10419"));
            }
            // After the loss, Start is enabled again, so the user can listen once more.
            QVERIFY(receiver_->findChild<QPushButton*>(QStringLiteral("Start"))->isEnabled());
        }
    }

    // The log file exists as soon as listening starts; three seconds of silence (24000 samples,
    // 150 blocks) decode to nothing, so Stop deletes it and no log is left current.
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
        // Unlike the menu commands in openOrFollowWhileListeningAsksFirst, this direct OpenLog
        // call ends listening with no choice queued.
        window_->OpenLog(QString::fromStdString(dir_->File("other.txt")));
        QVERIFY(!receiver_->listening());
        QCOMPARE(module_->CurrentLogPath, dir_->File("other.txt"));
    }

    // A folder that cannot be made, or none, is said so, and another can be chosen: the
    // dialog opens at the folder given, or at the default one.
    void aFolderThatCannotBeMadeOffersAnother() {
        // A plain file named "file" makes "file/logs" impossible to create, which gives the "Not a
        // directory" reason; a single space counts as no folder given, and the dialog then opens
        // at DefaultFolder.
        test::WriteFile(dir_->File("file"), "");
        const QString unmade = QString::fromStdString(dir_->File("file/logs"));
        const struct {
            QString folder;
            QString question;
            QString dialogAt;
        } cases[] = {
            {unmade,
             QStringLiteral("Cannot create the folder %1 for the logs: Not a directory.")
                 .arg(unmade),
             unmade},
            {QStringLiteral(" "), QStringLiteral("No folder is given for the logs."),
             ReceiverWindow::DefaultFolder()},
        };
        for (const auto& folder : cases) {
            receiver_->SetFolder(folder.folder);
            prompts_->questions.clear();
            prompts_->foldersShown.clear();
            // In the folder question, index 1 is Cancel and index 0 is Choose....
            prompts_->choices = {1};  // Cancel
            click("Start");
            QVERIFY(!receiver_->listening());
            QCOMPARE(prompts_->questions.size(), 1);
            QVERIFY2(prompts_->questions.first().startsWith(folder.question),
                     qPrintable(prompts_->questions.first()));
            // The input is never started while the folder is unusable.
            QVERIFY(input_->started.isEmpty());

            // Another folder, chosen in the dialog, and listening starts there.
            const QString other = QString::fromStdString(dir_->File("other"));
            prompts_->choices = {0};  // Choose...
            prompts_->folders = {other};
            click("Start");
            // Exactly one folder dialog must open, at the expected folder.
            QCOMPARE(prompts_->foldersShown, QStringList{folder.dialogAt});
            QVERIFY(receiver_->listening());
            // The new log is created directly in the folder chosen in the dialog.
            QCOMPARE(QFileInfo(receiver_->logPath()).absolutePath(), other);
            QVERIFY(prompts_->errors.isEmpty());
            click("Stop");
        }
    }

    // While listening only Stop can be used, and it has the focus; then Start again. The
    // input and the folder of the log being written cannot change.
    void theFocusGoesToStopAndBack() {
        const char* const whileListening[] = {"Stop"};
        const char* const otherwise[] = {"Start", "DeviceList", "Folder", "ChooseFolder"};
        // The first round clicks Start and checks the listening state; the second clicks Stop and
        // checks that everything is enabled again.
        for (const bool listening : {true, false}) {
            click(listening ? "Start" : "Stop");
            QCOMPARE(receiver_->focusWidget(), button(listening ? "Stop" : "Start"));
            for (const char* name : whileListening) {
                // The control's name is the failure message, so a failure shows which control was
                // wrong.
                QVERIFY2(control(name)->isEnabled() == listening, name);
            }
            for (const char* name : otherwise) {
                QVERIFY2(control(name)->isEnabled() == !listening, name);
            }
        }
    }

    // The folder dialog opens where the logs go, or as near as exists, with nothing typed
    // in: Choose takes the folder shown.
    void chooseOpensWhereTheLogsGo() {
        // The folder set in init is where the dialog opens, and the folder it returns becomes the
        // receiver's folder.
        const QString logs = QString::fromStdString(dir_->File("logs"));
        prompts_->folders = {logs};
        click("ChooseFolder");
        QCOMPARE(prompts_->foldersShown, QStringList{logs});
        QCOMPARE(receiver_->folder(), logs);

        // None of "not/yet/Skellan" exists, so the dialog must open at the nearest existing
        // ancestor, the temporary directory itself.
        const QString missing = QString::fromStdString(dir_->File("not/yet/Skellan"));
        const std::unique_ptr<QFileDialog> dialog =
            MakeFolderDialog(receiver_.data(), QStringLiteral("Logs Go To"), missing);
        QCOMPARE(dialog->directory().absolutePath(), QString::fromStdString(dir_->path().string()));
        dialog->show();
        // The lookups rely on the dialog's children named fileNameEdit and buttonBox; with nothing
        // typed and Open enabled, accepting takes the folder shown.
        QVERIFY(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text().isEmpty());
        const auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(buttons->button(QDialogButtonBox::Open)->isEnabled());
        saveScreenshot(dialog->grab().toImage(), "folder-dialog.png");
        dialog->close();
    }

    // However the main window goes, the receiver window goes with it: destroyed, closed by its
    // title bar (another window, Info say, keeps the program running), or by Exit.
    void theReceiverWindowGoesWithTheMainWindow_data() {
        // `way` 0 destroys the main window, 1 closes it, and 2 uses the Exit menu command.
        QTest::addColumn<int>("way");
        QTest::newRow("destroyed") << 0;
        QTest::newRow("closed") << 1;
        QTest::newRow("Exit") << 2;
    }
    void theReceiverWindowGoesWithTheMainWindow() {
        QFETCH(int, way);
        const std::vector<float> audio = Audio();
        click("Start");
        const std::string log = receiver_->logPath().toStdString();
        input_->Feed(audio, 0, audio.size());
        // The header is read while the receiver window still exists, since header() reads the log
        // path from it.
        const std::string header = this->header();
        if (way == 0) {
            window_.reset();
        } else if (way == 1) {
            window_->close();
        } else {
            trigger("MenuFileExit");
        }
        // QTRY_VERIFY keeps processing events until the QPointer goes null or the timeout passes,
        // which allows for the window being deleted later rather than at once.
        QTRY_VERIFY(receiver_.isNull());
        // The full pass is in the log even though listening ended because the main window went.
        QCOMPARE(test::WithoutReceivePrefixes(test::ReadFile(log)),
                 header + kText);  // listening ended, what it heard kept
    }

    void openOrFollowWhileListeningAsksFirst() {
        const std::vector<float> audio = Audio();
        click("Start");
        const QString log = receiver_->logPath();
        // Only half the pass is fed, so listening is still under way when the questions are asked.
        input_->Feed(audio, 0, audio.size() / 2);
        const QString other = QString::fromStdString(dir_->File("other.txt"));
        test::WriteFile(other.toStdString(), test::Frame({}));
        const QString statusBefore = status();
        const QString value0 = text1(0);

        // Cancelled in the file dialog: not even a question, and nothing changes.
        for (const char* command : {"MenuTextFileOpen", "MenuFileFollow"}) {
            // The empty answer cancels the file dialog, so no question should follow and nothing
            // should change.
            prompts_->answers = {QString()};
            trigger(command);
            QVERIFY(prompts_->questions.isEmpty());
            QVERIFY(receiver_->listening());
            QCOMPARE(module_->CurrentLogPath, log.toStdString());
            QCOMPARE(status(), statusBefore);
            QCOMPARE(text1(0), value0);
        }
        // Keep Listening, or the question closed: nothing changes.
        for (const int choice : {1, -1}) {
            for (const char* command : {"MenuTextFileOpen", "MenuFileFollow"}) {
                prompts_->questions.clear();
                prompts_->answers = {other};
                prompts_->choices = {choice};
                trigger(command);
                QCOMPARE(prompts_->questions.size(), 1);
                // The question names both the log being written and the file chosen.
                QVERIFY(prompts_->questions.first().contains(log));
                QVERIFY(prompts_->questions.first().contains(other));
                QVERIFY(receiver_->listening());
                QVERIFY(!window_->following());
                QCOMPARE(module_->CurrentLogPath, log.toStdString());
            }
        }
        // The second half still decodes into the same log, which shows the questions did not
        // disturb listening.
        input_->Feed(audio, audio.size() / 2, audio.size());
        QCOMPARE(status(), log + "   (2 complete lines)");  // the rest of the pass arrived

        prompts_->answers = {other};
        // 0 is Stop Listening: following then starts, and the finished log still holds the whole
        // pass.
        prompts_->choices = {0};  // Stop Listening
        trigger("MenuFileFollow");
        QVERIFY(!receiver_->listening());
        QVERIFY(window_->following());
        QCOMPARE(module_->CurrentLogPath, other.toStdString());
        QCOMPARE(test::WithoutReceivePrefixes(test::ReadFile(log.toStdString())), header() + kText);
        // The follow started here is ended before cleanup.
        window_->StopFollowing();
    }

    void startWaitsWhileARecordingIsDecoded() {
        const std::string wav = dir_->File("pass.wav");
        QVERIFY(test::WriteAudio(wav, Audio(), 8000, test::AudioFormat::kWavPcm16));
        auto* start = receiver_->findChild<QPushButton*>(QStringLiteral("Start"));
        bool startEnabled = true;
        bool startedMeanwhile = true;
        QString state;
        // This runs inside RunWithProgress while the recording decodes; it records Start's state,
        // tries StartListening directly as a click that slipped through would, and reads the
        // receiver state text.
        prompts_->duringWork = [&] {
            startEnabled = start->isEnabled();
            receiver_->StartListening();  // as a click that got through
            startedMeanwhile = receiver_->listening();
            state = receiver_->findChild<QLabel*>(QStringLiteral("ReceiverState"))->text();
        };
        window_->OpenLog(QString::fromStdString(wav));
        QVERIFY(!startEnabled);
        QVERIFY(!startedMeanwhile);
        QVERIFY(state.contains(QStringLiteral("A recording is being decoded")));
        // A decoded recording becomes a log named after the audio file with ".txt" added.
        QCOMPARE(module_->CurrentLogPath, wav + ".txt");
        QVERIFY(start->isEnabled());
        QVERIFY(prompts_->errors.isEmpty());
    }

    void listeningGoesOnWhileARecordingIsDecoded() {
        const std::vector<float> audio = Audio();
        const std::string wav = dir_->File("pass.wav");
        QVERIFY(test::WriteAudio(wav, audio, 8000, test::AudioFormat::kWavPcm16));
        click("Start");
        const QString log = receiver_->logPath();
        bool listeningMeanwhile = false;
        // The whole pass is fed while the recording decodes, and listening must still be on at
        // that point.
        prompts_->duringWork = [&] {
            input_->Feed(audio, 0, audio.size());
            listeningMeanwhile = receiver_->listening();
        };
        prompts_->answers = {QString::fromStdString(wav)};
        // Stop Listening is the answer to the question asked once the recording has been decoded;
        // the live log must still hold the whole pass.
        prompts_->choices = {0};  // Stop Listening, once the recording is decoded
        trigger("MenuTextFileOpen");
        QVERIFY(listeningMeanwhile);
        QVERIFY(!receiver_->listening());
        QCOMPARE(test::WithoutReceivePrefixes(test::ReadFile(log.toStdString())), header() + kText);
        QCOMPARE(module_->CurrentLogPath, wav + ".txt");
    }

  private:
    void trigger(const char* action) {
        // The action is looked up by object name; a missing name gives a null pointer.
        window_->findChild<QAction*>(QLatin1String(action))->trigger();
    }

    // The log's first line, as the session wrote it when it started.
    std::string header() const {
        // The log's first line is cut at the first CRLF and parsed; if it is not a listening
        // header for "The radio's audio" with a start time, the text "(no header) " is returned
        // instead, so any comparison that uses it fails.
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
        // Screenshots are saved only when SKELLAN_SCREENSHOT_DIR is set; otherwise nothing is
        // written.
        const QByteArray folder = qgetenv("SKELLAN_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QLatin1String(name)));
        }
    }

    QPushButton* button(const char* name) const {
        return receiver_->findChild<QPushButton*>(QLatin1String(name));
    }
    QWidget* control(const char* name) const {
        return receiver_->findChild<QWidget*>(QLatin1String(name));
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // The main window's Text4 box shows the status line with the log path and line count.
    QString status() const {
        return window_->findChild<QLineEdit*>(QStringLiteral("Text4"))->text();
    }
    QString text1(int i) const {
        // Text1_0, Text1_1 and so on are the main window's value boxes, one per channel.
        return window_->findChild<QLineEdit*>(QStringLiteral("Text1_%1").arg(i))->text();
    }

    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<Module1> module_;
    // `prompts_` and `input_` do not own anything: Form1 owns the prompts and the receiver window
    // owns the input.
    FakePrompts* prompts_ = nullptr;
    FedInput* input_ = nullptr;
    std::unique_ptr<Form1> window_;
    // The QPointer goes null when the receiver window is deleted, which both cleanup and the
    // main-window test rely on.
    QPointer<ReceiverWindow> receiver_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The Fusion style is set for every run, so the screenshots do not depend on the platform's
    // own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ReceiverWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "receiver_window_test.moc"
