// Drives the real windows on the offscreen platform.
#include <sys/stat.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "pass_generator.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/ui/chart_view.h"
#include "skellan/ui/info_window.h"
#include "skellan/ui/look.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/user_prompts.h"
#include "test_support.h"

using namespace skellan;
using namespace skellan::ui;

namespace {

using test::FrameValues;

class FakePrompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget*) override {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    void ShowError(QWidget*, const QString& message) override { errors.append(message); }
    void RunWithProgress(QWidget* parent, const QString& title, const QString& label,
                         const std::function<void(const ProgressReport&)>& work) override {
        progressTitles.append(title);
        if (cancelWork) {
            work([](double) { return false; });  // the user cancels at once
            return;
        }
        UserPrompts::RunWithProgress(parent, title, label, work);  // the real dialog
    }
    QString ChooseExportFile(QWidget*, const QString& suggested) override {
        suggestedExports.append(suggested);
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }

    TakenNameAnswer AskAboutTakenName(QWidget*, const OutputPlace& place) override {
        takenNames.append(QString::fromStdString(place.Reason() + ", " + place.path));
        return takenNameAnswer;
    }
    void ShowInformation(QWidget*, const QString& message) override { information.append(message); }

    QStringList answers;
    QStringList suggestedExports;
    bool cancelWork = false;
    QStringList progressTitles;
    QStringList errors;
    TakenNameAnswer takenNameAnswer = TakenNameAnswer::WriteElsewhere;
    QStringList takenNames;  // what the user was asked about
    QStringList information;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        module_ = std::make_unique<Module1>();
        auto prompts = std::make_unique<FakePrompts>();
        prompts_ = prompts.get();
        window_ = std::make_unique<Form1>(*module_, std::move(prompts));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() {
        if (window_ && window_->infoWindow()) {
            delete window_->infoWindow();
        }
        window_.reset();
        module_.reset();
        dir_.reset();
    }

    void startsEmptyWithNamesAndUnits() {
        QCOMPARE(window_->windowTitle(), QStringLiteral("Skellan"));
        QCOMPARE(label1(13)->text(), QStringLiteral("ZERO REF           "));
        QCOMPARE(label2(5)->text(), QStringLiteral("deg"));
        for (int i = 0; i < kChannelCount; ++i) {
            QVERIFY(text1(i)->text().isEmpty());
            QCOMPARE(text1(i)->palette().color(QPalette::Base), kPanelGrey);
            QVERIFY(!option1(i)->isChecked());
        }
        QVERIFY(status()->text().isEmpty());
        QVERIFY(window_->chartView()->title().isEmpty());
        QCOMPARE(window_->chartView()->rowCount(), 0);
        QCOMPARE(window_->chartView()->series()->count(), 0);
    }

    void layoutFollowsTheDesign() {
        // The client area below the menu bar is 12210 x 9225 twips.
        QCOMPARE(window_->centralWidget()->size(), QSize(814, 615));
        QVERIFY(!window_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(window_->minimumSize(), window_->maximumSize());
        const struct {
            const char* name;
            QRect place;
        } places[] = {
            {"Frame2", QRect(8, 8, 801, 273)},     {"Frame1", QRect(8, 288, 801, 289)},
            {"MSChart1", QRect(8, 16, 785, 265)},  {"Text4", QRect(8, 584, 721, 19)},
            {"Command1", QRect(736, 584, 73, 25)}, {"Option1_6", QRect(8, 24, 17, 17)},
            {"Label1_6", QRect(32, 24, 129, 17)},  {"Text1_6", QRect(160, 24, 49, 19)},
            {"Label2_6", QRect(216, 24, 25, 17)},  {"Text1_15", QRect(440, 240, 49, 19)},
            {"Text1_13", QRect(712, 232, 49, 19)}, {"Label2_13", QRect(768, 232, 25, 17)},
        };
        for (const auto& place : places) {
            auto* widget = window_->findChild<QWidget*>(QLatin1String(place.name));
            QVERIFY2(widget != nullptr, place.name);
            QCOMPARE(widget->geometry(), place.place);
        }
        QCOMPARE(window_->findChild<QWidget*>(QStringLiteral("MSChart1"))->toolTip(),
                 QStringLiteral("graphical value"));
        // The designed caption; "&" only underlines the key of Alt+S.
        QCOMPARE(window_->findChild<QPushButton*>(QStringLiteral("Command1"))->text(),
                 QStringLiteral("&Save"));
        QVERIFY(window_->findChild<QAction*>(QStringLiteral("MenuTextFileOpen")) != nullptr);
        QVERIFY(window_->findChild<QAction*>(QStringLiteral("MenuFileExit")) != nullptr);
        QVERIFY(window_->findChild<QAction*>(QStringLiteral("MnuInfo")) != nullptr);
    }

    void menusOpenFromTheKeyboard() {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        // The designed captions, with a mnemonic.
        const auto caption = [this](const char* name) {
            return window_->findChild<QAction*>(QLatin1String(name))->text();
        };
        QCOMPARE(caption("MenuTextFileOpen"), QStringLiteral("&Open"));
        QCOMPARE(caption("MenuFileExit"), QStringLiteral("E&xit"));
        QCOMPARE(caption("MnuInfo"), QStringLiteral("&Info"));
        auto* file = window_->findChild<QMenu*>(QStringLiteral("MnuFile"));
        QCOMPARE(file->title(), QStringLiteral("&File"));

        for (const QKeyCombination key : {Qt::ALT | Qt::Key_F, QKeyCombination(Qt::Key_F10)}) {
            QTest::keyClick(window_.get(), key.key(), key.keyboardModifiers());
            QTRY_VERIFY(file->isVisible());
            QTest::keyClick(file, Qt::Key_Escape);
            QTRY_VERIFY(!file->isVisible());
            QTest::keyClick(window_->menuBar(), Qt::Key_Escape);
        }
    }

    void shortcutsRunTheCommands() {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        openFrames(1);
        QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(std::filesystem::exists(dir_->File("pass.tlm")));
        prompts_->answers = {QString::fromStdString(dir_->File("other.txt"))};
        test::WriteFile(dir_->File("other.txt"), test::Frame(FrameValues(1)));
        QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(module_->CurrentLogPath, dir_->File("other.txt"));
        QCOMPARE(window_->findChild<QAction*>(QStringLiteral("MenuReceiveListen"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_L));
        QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window_->isVisible());
    }

    void openShowsFirstSamplesAndChartsChannelSix() {
        openFrames(2);
        for (int i = 0; i < kChannelCount; ++i) {
            QCOMPARE(text1(i)->text(),
                     QString::fromStdString(FormatValue(module_->Channels[i].Sample(1))));
            QCOMPARE(text1(i)->palette().color(QPalette::Base),
                     i == 6 ? kSelectedYellow : kValueWhite);
        }
        QCOMPARE(text1(6)->text(), QStringLiteral("14.51"));  // 0.01 * 811 + 6.4
        QVERIFY(option1(6)->isChecked());
        QCOMPARE(status()->text(), QString::fromStdString(module_->CurrentLogPath) +
                                       QStringLiteral("   (12 complete lines)"));

        ChannelChartView* chart = window_->chartView();
        QCOMPARE(chart->title(), QStringLiteral(" Channel #Battery Voltage          Unit: V "));
        QCOMPARE(chart->rowCount(), 4);  // "11" and "51" in each of two frames
        QCOMPARE(chart->series()->count(), 4);
        for (int k = 1; k <= 4; ++k) {
            QCOMPARE(chart->rowValue(k), module_->Channels[6].Sample(k));
            QCOMPARE(chart->rowLabel(k), QString::number(k));
            QCOMPARE(chart->series()->at(k - 1), QPointF(k, module_->Channels[6].Sample(k)));
        }
        QCOMPARE(chart->axisLabels(), (QStringList{"1", "2", "3", "4"}));
    }

    void decodingShowsAWaitCursor() {
        std::optional<Qt::CursorShape> duringDecode;
        connect(status(), &QLineEdit::textChanged, this, [&] {
            duringDecode = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                          : Qt::ArrowCursor;
        });
        openFrames(1);
        QCOMPARE(duringDecode, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void clickingAnOptionMovesTheHighlightAndTheChart() {
        openFrames(1);
        QTest::mouseClick(option1(1), Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(option1(1)->isChecked());
        QCOMPARE(text1(1)->palette().color(QPalette::Base), kSelectedYellow);
        QCOMPARE(text1(6)->palette().color(QPalette::Base), kValueWhite);
        ChannelChartView* chart = window_->chartView();
        QCOMPARE(chart->title(), " Channel #+X Quad. Curr" + QString(12, ' ') + "Unit: mA ");
        // "01", "06", "21", "26", "41", "46", in that order.
        QCOMPARE(chart->rowCount(), 6);
        QCOMPARE(chart->rowValue(1), 1995 - 2.191 * 801);
        QCOMPARE(chart->rowValue(6), 1995 - 2.191 * 846);

        // An empty channel gives an empty chart.
        module_->Channels[0].Count = 0;
        QTest::mouseClick(option1(0), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(chart->rowCount(), 0);
        QCOMPARE(chart->series()->count(), 0);
        QVERIFY(chart->axisLabels().isEmpty());
        saveScreenshot(window_->grab().toImage(), "empty-chart.png");
        QCOMPARE(chart->title(), " Channel #PA Temp" + QString(18, ' ') + "Unit: C ");
    }

    void longHistoryShowsAReadableSubsetOfLabels() {
        openFrames(60);  // channel 1 is fed six times a frame: full at 300
        QTest::mouseClick(option1(1), Qt::LeftButton, {}, QPoint(8, 8));
        ChannelChartView* chart = window_->chartView();
        QCOMPARE(chart->rowCount(), 300);
        QCOMPARE(chart->rowLabel(300), QStringLiteral("300"));
        QVERIFY(chart->axisLabels().size() <= 15);
        QVERIFY(chart->axisLabels().contains(QStringLiteral("300")));
        QVERIFY(
            status()->text().endsWith(QStringLiteral("samples not stored: channel history full")));
        saveScreenshot(window_->grab().toImage(), "long-history.png");
    }

    void cancelledOpenForgetsTheLogAndSaveWritesNothing() {
        openFrames(1);
        const int countBefore = module_->Channels[6].Count;
        const QString value5 = text1(5)->text();
        triggerOpen(QString());
        QVERIFY(module_->CurrentLogPath.empty());
        for (int i = 0; i < 4; ++i) {
            QVERIFY(text1(i)->text().isEmpty());
        }
        QCOMPARE(text1(5)->text(), value5);
        QCOMPARE(module_->Channels[6].Count, countBefore);

        const auto before = filesInDir();
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QCOMPARE(filesInDir(), before);
        QVERIFY(prompts_->errors.isEmpty());
    }

    void cancelledOpenWhileFollowingChangesNothing() {
        const std::string log = dir_->File("live.txt");
        test::WriteFile(log, test::Frame(FrameValues(0)));
        prompts_->answers.append(QString::fromStdString(log));
        window_->findChild<QAction*>(QStringLiteral("MenuFileFollow"))->trigger();
        QVERIFY(window_->following());
        const QString statusBefore = status()->text();
        QStringList valuesBefore;
        for (int i = 0; i < kChannelCount; ++i) {
            valuesBefore.append(text1(i)->text());
        }

        triggerOpen(QString());
        QVERIFY(window_->following());
        QCOMPARE(module_->CurrentLogPath, log);
        QCOMPARE(status()->text(), statusBefore);
        for (int i = 0; i < kChannelCount; ++i) {
            QCOMPARE(text1(i)->text(), valuesBefore[i]);
        }
        test::WriteFile(log, test::Frame(FrameValues(0)) + test::Frame(FrameValues(1)));
        window_->PollFollowedLog();
        QCOMPARE(status()->text(), QString::fromStdString(log) + "   (12 complete lines)");
    }

    void saveWritesTheReportBesideTheLog() {
        openFrames(1);
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        const std::string report = test::ReadFile(dir_->File("pass.tlm"));
        QVERIFY(report.starts_with("Skellan\r\n"));
        QVERIFY(report.find("Battery Voltage      : 14.51 V\r\n") != std::string::npos);
        QVERIFY(prompts_->errors.isEmpty());
    }

    // Save and Export say what they did below the status line, whose text stays the design's.
    void saveAndExportConfirmInTheMessageBar() {
        auto* bar = window_->findChild<QStatusBar*>(QStringLiteral("MessageBar"));
        QVERIFY(bar != nullptr && bar->isVisible());
        window_->SaveCommand();
        QCOMPARE(bar->currentMessage(), QStringLiteral("Nothing saved: no log is open."));

        openFrames(1);
        const QString statusAfterOpen = status()->text();
        const struct {
            std::function<void()> command;
            std::string written;
            const char* said;
        } commands[] = {
            {[this] { window_->SaveCommand(); }, dir_->File("pass.tlm"), "Report saved as "},
            {[this] {
                 prompts_->answers.append(QString::fromStdString(dir_->File("pass.csv")));
                 window_->ExportCommand();
             },
             dir_->File("pass.csv"), "Samples exported to "},
        };
        for (const auto& command : commands) {
            bar->clearMessage();
            command.command();
            QVERIFY(std::filesystem::exists(command.written));
            QCOMPARE(bar->currentMessage(),
                     QLatin1String(command.said) + QString::fromStdString(command.written));
            QCOMPARE(status()->text(), statusAfterOpen);
        }
        QVERIFY(prompts_->errors.isEmpty());
    }

    // A value wider than its designed box is written smaller, whole, and told by its tooltip.
    void wideValuesFitTheirBoxes() {
        const struct {
            const char* text;
            bool smaller;
        } values[] = {{"14.51", false}, {"1562912.", true}, {"-1562912.00", true}, {"", false}};
        for (const auto& value : values) {
            window_->SetValueText(5, value.text);
            QLineEdit* box = text1(5);
            QCOMPARE(box->geometry().size(), QSize(49, 19));
            QStyleOptionFrame option;
            option.initFrom(box);
            option.lineWidth =
                box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
            const QRect inside =
                box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
            QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) <= inside.width() - 4,
                     value.text);
            QCOMPARE(box->font().pointSizeF() < window_->font().pointSizeF(), value.smaller);
            QCOMPARE(box->toolTip(), value.smaller ? QLatin1String(value.text) : QString());
        }
    }

    void errorsAreShownAndChangeNothing() {
        openFrames(1);
        const QString statusBefore = status()->text();
        const std::string logBefore = module_->CurrentLogPath;
        const int countBefore = module_->Channels[6].Count;
        QStringList valuesBefore;
        for (int i = 0; i < kChannelCount; ++i) {
            valuesBefore.append(text1(i)->text());
        }
        const std::string fifo = dir_->File("pipe.txt");
        QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
        const struct {
            std::string path;
            const char* reason;
        } failures[] = {{dir_->File("missing.txt"), "No such file or directory"},
                        {fifo, "not a regular file"},
                        {dir_->path().string(), "not a regular file"}};
        for (const auto& failure : failures) {
            prompts_->errors.clear();
            triggerOpen(QString::fromStdString(failure.path));
            QCOMPARE(prompts_->errors.size(), 1);
            QVERIFY(prompts_->errors.first().contains(QString::fromStdString(failure.path)));
            QVERIFY(prompts_->errors.first().contains(QLatin1String(failure.reason)));
            QCOMPARE(status()->text(), statusBefore);
            QCOMPARE(module_->CurrentLogPath, logBefore);
            QCOMPARE(module_->Channels[6].Count, countBefore);
            for (int i = 0; i < kChannelCount; ++i) {
                QCOMPARE(text1(i)->text(), valuesBefore[i]);
            }
        }
        // Save still saves the log that was decoded.
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QCOMPARE(prompts_->errors.size(), 1);
        QVERIFY(std::filesystem::exists(dir_->File("pass.tlm")));
        std::filesystem::remove(dir_->File("pass.tlm"));
        prompts_->errors.clear();

        // A log named like its report is never replaced by it.
        test::WriteFile(dir_->File("pass.tlm"), test::Frame(FrameValues(0)));
        triggerOpen(QString::fromStdString(dir_->File("pass.tlm")));
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QCOMPARE(prompts_->errors.size(), 1);
        QVERIFY(prompts_->errors.last().contains(
            QStringLiteral("the report would replace the log itself")));
        QCOMPARE(test::ReadFile(dir_->File("pass.tlm")), test::Frame(FrameValues(0)));
    }

    void savingAsksBeforeAUsersFileWouldBeReplaced() {
        openFrames(1);
        test::WriteFile(dir_->File("pass.tlm"), "my notes\n");
        const QString question = QStringLiteral("pass.tlm exists and is not Skellan's, ") +
                                 QString::fromStdString(dir_->File("pass-2.tlm"));
        const struct {
            TakenNameAnswer answer;
            std::string pass, pass2;  // what the two files hold then; "" for none
        } answers[] = {
            {TakenNameAnswer::Cancel, "my notes\n", ""},
            {TakenNameAnswer::WriteElsewhere, "my notes\n", "Skellan\r\n"},
            {TakenNameAnswer::Replace, "Skellan\r\n", "Skellan\r\n"},
        };
        for (const auto& a : answers) {
            prompts_->takenNameAnswer = a.answer;
            QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                              Qt::LeftButton);
            QCOMPARE(prompts_->takenNames, QStringList{question});
            prompts_->takenNames.clear();
            QVERIFY(test::ReadFile(dir_->File("pass.tlm")).starts_with(a.pass));
            QCOMPARE(std::filesystem::exists(dir_->File("pass-2.tlm")), !a.pass2.empty());
        }
        // Its own earlier report is replaced without a question.
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QVERIFY(prompts_->takenNames.isEmpty());
        QVERIFY(prompts_->errors.isEmpty());
        QVERIFY(prompts_->information.isEmpty());  // the user chose every name
    }

    void exportReplacesOnlyWhatTheDialogAskedAbout() {
        openFrames(1);
        test::WriteFile(dir_->File("chosen.csv"), "my table\n");
        prompts_->answers.append(QString::fromStdString(dir_->File("chosen.csv")));
        window_->findChild<QAction*>(QStringLiteral("MenuFileExport"))->trigger();
        QVERIFY(test::ReadFile(dir_->File("chosen.csv")).starts_with("channel,name,"));
        QVERIFY(prompts_->takenNames.isEmpty() && prompts_->information.isEmpty());
        QVERIFY(!std::filesystem::exists(dir_->File("chosen-2.csv")));
    }

    void openingARecordingAsksBeforeDecoding() {
        const std::string text = "RYRY\r\n" + test::TelemetryLine(1, FrameValues(5)[1]) + "\r\n";
        test::FskSettings settings;
        settings.snrDb = 10;
        const std::string wav = dir_->File("rec.wav");
        QVERIFY(test::WriteAudio(wav, test::Modulate(test::TeleprinterCodes(text), settings),
                                 settings.sampleRate, test::AudioFormat::kWavPcm16));
        test::WriteFile(wav + ".txt", "my notes\n");
        prompts_->takenNameAnswer = TakenNameAnswer::Cancel;
        prompts_->cancelWork = true;  // the decode would cancel: it must not even start
        triggerOpen(QString::fromStdString(wav));
        QCOMPARE(prompts_->takenNames.size(), 1);
        QVERIFY(module_->CurrentLogPath.empty());
        prompts_->cancelWork = false;
        prompts_->takenNameAnswer = TakenNameAnswer::WriteElsewhere;
        triggerOpen(QString::fromStdString(wav));
        QCOMPARE(module_->CurrentLogPath, dir_->File("rec.wav-2.txt"));
        QCOMPARE(status()->text(),
                 QString::fromStdString(dir_->File("rec.wav-2.txt")) + "   (1 complete lines)");
        QCOMPARE(test::ReadFile(wav + ".txt"), std::string("my notes\n"));
        QVERIFY(prompts_->errors.isEmpty());
    }

    // Each filter lists its own, All Files even names without a dot; the dialog comes back
    // with the folder and the filter of the last file chosen.
    void openDialogFiltersAndRemembers() {
        for (const char* name : {"a.txt", "b", "fldigi20261212.log", "pass.wav"}) {
            test::WriteFile(dir_->File(name), "");
        }
        const QString folder = QString::fromStdString(dir_->path().string());
        std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(window_.get());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Open"));
        QCOMPARE(dialog->nameFilters(),
                 (QStringList{"Text Files (*.txt)", "Receive Logs (*.log)",
                              "Recordings (*.wav *.flac *.ogg *.oga)", "All Files (*.*)"}));
        dialog->setDirectory(folder);
        dialog->show();
        auto* filters = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(filters != nullptr);
        QCOMPARE(filters->currentText(), QStringLiteral("Text Files (*.txt)"));
        QTRY_COMPARE(Listed(*dialog), QStringList{QStringLiteral("a.txt")});
        const QStringList shown[] = {
            {"fldigi20261212.log"}, {"pass.wav"}, {"a.txt", "b", "fldigi20261212.log", "pass.wav"}};
        filters->setFocus();
        for (const QStringList& names : shown) {
            QTest::keyClick(filters, Qt::Key_Down);  // as a user picks the next filter
            QTRY_COMPARE(Listed(*dialog), names);
        }
        QTest::keyClick(filters, Qt::Key_Up);
        QTest::keyClick(filters, Qt::Key_Up);
        QCOMPARE(filters->currentText(), QStringLiteral("Receive Logs (*.log)"));
        QTRY_COMPARE(Listed(*dialog), QStringList{QStringLiteral("fldigi20261212.log")});
        saveScreenshot(dialog->grab().toImage(), "open-dialog.png");
        RememberOpenDialog(*dialog);
        dialog->close();

        // Follow's dialog says what it is for and offers no recordings.
        dialog = MakeOpenDialog(window_.get(), LogDialog::kFollow);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Follow a Log"));
        QVERIFY(!dialog->nameFilters().contains(
            QStringLiteral("Recordings (*.wav *.flac *.ogg *.oga)")));
        QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Receive Logs (*.log)"));
        QCOMPARE(dialog->directory().absolutePath(), folder);

        dialog->selectNameFilter(QStringLiteral("All Files (*.*)"));
        RememberOpenDialog(*dialog);
        dialog = MakeOpenDialog(window_.get());
        dialog->show();
        QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("All Files (*.*)"));
        QTRY_COMPARE(Listed(*dialog).size(), 4);
        dialog->close();
    }

    // The size, type and date of a file can be read in full in every file dialog.
    void fileDialogColumnsAreWhole() {
        const QString folder = QString::fromStdString(dir_->path().string());
        // Names of a length that a pass's files get, with its time and place.
        const QString log = QStringLiteral("fldigi20261212-evening-pass-over-the-north.log");
        const QString csv = QStringLiteral("ao7-20261212-2215Z-evening-pass-over-the-north.csv");
        const QString logs = QStringLiteral("logs of the evening passes over the north");
        test::WriteFile(dir_->File(log.toStdString()), "");
        test::WriteFile(dir_->File(csv.toStdString()), "");
        QDir(folder).mkdir(logs);
        const struct {
            std::function<std::unique_ptr<QFileDialog>()> make;
            QString listed;  // once it is there, the columns are sized
        } dialogs[] = {
            {[&] { return MakeOpenDialog(window_.get()); }, log},
            {[&] { return MakeOpenDialog(window_.get(), LogDialog::kFollow); }, log},
            {[&] { return MakeExportDialog(window_.get(), folder + '/' + csv); }, csv},
            {[&] { return MakeFolderDialog(window_.get(), QStringLiteral("Logs Go To"), folder); },
             logs},
        };
        for (const auto& [make, listed] : dialogs) {
            const std::unique_ptr<QFileDialog> dialog = make();
            dialog->setDirectory(folder);
            if (dialog->nameFilters().contains(QStringLiteral("Receive Logs (*.log)"))) {
                dialog->selectNameFilter(QStringLiteral("Receive Logs (*.log)"));
            }
            dialog->show();
            QTRY_VERIFY(Listed(*dialog).contains(listed));
            const auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(tree != nullptr);
            const QAbstractItemView* view = tree;  // whose size hints are public
            const QHeaderView* header = tree->header();
            for (int column = 0; column < header->count(); ++column) {
                QVERIFY2(header->sectionSize(column) >= view->sizeHintForColumn(column),
                         qPrintable(dialog->windowTitle() + QString::number(column)));
            }
            dialog->close();
        }
    }

    void exportWritesEverySampleBesideTheLog() {
        test::WriteFile(dir_->File("rx.txt"), test::ReceiveLog(test::Frame(FrameValues(0))));
        triggerOpen(QString::fromStdString(dir_->File("rx.txt")));
        prompts_->answers.append(QString::fromStdString(dir_->File("chosen.csv")));
        window_->findChild<QAction*>(QStringLiteral("MenuFileExport"))->trigger();
        QCOMPARE(prompts_->suggestedExports,
                 QStringList{QString::fromStdString(dir_->File("rx.csv"))});
        const std::string csv = test::ReadFile(dir_->File("chosen.csv"));
        QVERIFY(csv.starts_with("channel,name,unit,sample,raw,value,utc,log\r\n"));
        int samples = 0;
        for (const ChannelRecord& channel : module_->Channels) {
            samples += channel.Count;
        }
        QCOMPARE(std::count(csv.begin(), csv.end(), '\n'), samples + 1);
        QVERIFY(csv.find(",2026-12-12T22:01:00Z,") != std::string::npos);
        QVERIFY(prompts_->errors.isEmpty());

        // Cancelled: nothing written. Into a folder that is gone: an error naming the file.
        window_->findChild<QAction*>(QStringLiteral("MenuFileExport"))->trigger();
        prompts_->answers.append(QString::fromStdString(dir_->File("gone/x.csv")));
        window_->findChild<QAction*>(QStringLiteral("MenuFileExport"))->trigger();
        QCOMPARE(prompts_->errors.size(), 1);
        QVERIFY(
            prompts_->errors.first().contains(QString::fromStdString(dir_->File("gone/x.csv"))));
    }

    void statusLineExplainsALogWithoutCompleteLines() {
        test::WriteFile(dir_->File("shifted.txt"), "AQQQQQAQWERTAPPPPPAQQQQQ\r\n");
        triggerOpen(QString::fromStdString(dir_->File("shifted.txt")));
        QCOMPARE(status()->text(), QString::fromStdString(dir_->File("shifted.txt")) +
                                       QStringLiteral("   (0 complete lines)"));
        QVERIFY(status()->toolTip().contains(QStringLiteral("letters shift")));
        openFrames(1);
        QVERIFY(status()->toolTip().isEmpty());
    }

    void openingARecordingDecodesItsAudio() {
        openFrames(1);
        const std::string text = "RYRYRY\r\n" + test::TelemetryLine(1, FrameValues(5)[1]) + "\r\n";
        test::FskSettings settings;
        settings.snrDb = 10;
        const std::string wav = dir_->File("pass.wav");
        QVERIFY(test::WriteAudio(wav, test::Modulate(test::TeleprinterCodes(text), settings),
                                 settings.sampleRate, test::AudioFormat::kWavPcm16));
        const QString statusBefore = status()->text();
        const std::vector<std::string> filesBefore = filesInDir();

        // Cancelled, and noise only: nothing is written and nothing changes.
        prompts_->cancelWork = true;
        triggerOpen(QString::fromStdString(wav));
        prompts_->cancelWork = false;
        std::vector<float> noise(8000 * 12, 0.0f);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            noise[i] = static_cast<float>(((i * 7919) % 1000) / 5000.0 - 0.1);
        }
        QVERIFY(
            test::WriteAudio(dir_->File("noise.wav"), noise, 8000, test::AudioFormat::kWavPcm16));
        triggerOpen(QString::fromStdString(dir_->File("noise.wav")));
        QCOMPARE(prompts_->errors.size(), 1);
        QVERIFY(prompts_->errors.first().contains(QString::fromStdString(dir_->File("noise.wav"))));
        QCOMPARE(status()->text(), statusBefore);
        QCOMPARE(module_->CurrentLogPath, dir_->File("pass.txt"));
        QVERIFY(!std::filesystem::exists(wav + ".txt"));

        triggerOpen(QString::fromStdString(wav));
        QCOMPARE(status()->text(), QString::fromStdString(wav) + ".txt   (1 complete lines)");
        QCOMPARE(status()->toolTip(),
                 QStringLiteral("1 telemetry lines decoded, 0 withheld as unsure"));
        // Said where it can be read without hovering, and gone with the next plain log.
        const auto* decodedLines = window_->findChild<QLabel*>(QStringLiteral("DecodedLines"));
        QCOMPARE(decodedLines->text(),
                 QStringLiteral("1 telemetry lines decoded, 0 withheld as unsure"));
        QVERIFY(decodedLines->isVisible());
        QCOMPARE(prompts_->progressTitles.last(), QStringLiteral("Decoding a Recording"));
        QCOMPARE(
            test::WithoutReceivePrefixes(test::ReadFile(wav + ".txt")),
            FormatReceiverLogHeader(ReceiverLogHeader::Source::Recording, "pass.wav", kNoTime) +
                "\r\n" + text);
        QCOMPARE(module_->Channels[6].Sample(module_->Channels[6].Count),
                 0.01 * FrameValues(5)[1][1] + 6.4);
        openFrames(1);
        QVERIFY(decodedLines->text().isEmpty());
    }

    void openingACutRecordingDecodesWhatItHoldsAndSaysWhereItEnds() {
        const std::string text =
            "RYRYRY\r\n" + test::TelemetryLine(1, FrameValues(5)[1]) + "\r\nHI HI DE BEACON 73\r\n";
        test::FskSettings settings;
        settings.snrDb = 10;
        const std::string whole = dir_->File("whole.wav");
        QVERIFY(test::WriteAudio(whole, test::Modulate(test::TeleprinterCodes(text), settings),
                                 settings.sampleRate, test::AudioFormat::kWavPcm16));
        const std::string bytes = test::ReadFile(whole);
        const std::string wav = dir_->File("cut.wav");
        test::WriteFile(wav, bytes.substr(0, bytes.size() * 9 / 10));
        triggerOpen(QString::fromStdString(wav));
        QCOMPARE(status()->text(), QString::fromStdString(wav) + ".txt   (1 complete lines)");
        const QString warning = QString::fromStdString(
            wav + ": the file is cut short (truncated): decoded up to 0:00:15");
        QCOMPARE(prompts_->errors, QStringList{warning});
        QVERIFY(status()->toolTip().contains(QStringLiteral("cut short")));
    }

    void anExceptionInTheWorkReachesTheCaller() {
        QString caught;
        try {
            prompts_->UserPrompts::RunWithProgress(
                window_.get(), QStringLiteral("Working"), QStringLiteral("Working ..."),
                [](const UserPrompts::ProgressReport&) { throw std::length_error("too long"); });
        } catch (const std::length_error& error) {
            caught = QString::fromUtf8(error.what());
        }
        QCOMPARE(caught, QStringLiteral("too long"));
    }

    void followingShowsLinesAsTheyArrive() {
        const std::string log = dir_->File("live.txt");
        const std::string frame = test::Frame(FrameValues(0));
        test::WriteFile(log, frame.substr(0, 130));  // two lines and the start of a third
        prompts_->answers.append(QString::fromStdString(log));
        window_->findChild<QAction*>(QStringLiteral("MenuFileFollow"))->trigger();
        QVERIFY(window_->following());
        QVERIFY(window_->findChild<QAction*>(QStringLiteral("MenuFileStopFollowing"))->isEnabled());
        QCOMPARE(status()->text(), QString::fromStdString(log) + "   (2 complete lines)");
        QVERIFY(option1(6)->isChecked());
        QCOMPARE(window_->chartView()->rowCount(), 1);  // "11" of row 1
        window_->InfoCommand();

        test::WriteFile(log, frame);
        window_->PollFollowedLog();
        QCOMPARE(status()->text(), QString::fromStdString(log) + "   (6 complete lines)");
        QCOMPARE(window_->chartView()->rowCount(), 2);  // and "51" of row 5
        QCOMPARE(window_->infoWindow()->list()->item(6)->text(),
                 QStringLiteral("Battery Voltage     : 2"));
        QCOMPARE(text1(6)->text(),
                 QString::fromStdString(FormatValue(module_->Channels[6].Sample(1))));

        std::filesystem::resize_file(log, 0);  // the teletype program starts a new log
        test::WriteFile(log, frame.substr(0, 62));
        window_->PollFollowedLog();
        QCOMPARE(status()->text(), QString::fromStdString(log) +
                                       "   (1 complete lines)   (started over: the log was "
                                       "cut short)");
        QCOMPARE(module_->Channels[6].Count, 0);

        openFrames(1);  // opening another log ends the following
        QVERIFY(!window_->following());
        QVERIFY(
            !window_->findChild<QAction*>(QStringLiteral("MenuFileStopFollowing"))->isEnabled());
    }

    void infoWindowListsCountsWhenOpened() {
        window_->InfoCommand();
        Form2* info = window_->infoWindow();
        QVERIFY(info != nullptr);
        QCOMPARE(info->windowTitle(), QStringLiteral(" Info"));
        QCOMPARE(info->size(), QSize(504, 334));
        QCOMPARE(info->findChild<QLabel*>(QStringLiteral("Label2"))->text(),
                 QStringLiteral("Version 1.2    (March 10, 2009)"));
        QCOMPARE(info->list()->count(), kChannelCount);
        for (int i = 0; i < kChannelCount; ++i) {
            QVERIFY(info->list()->item(i)->text().endsWith(QStringLiteral(" : 0")));
        }
        QCOMPARE(info->list()->item(0)->text(), QStringLiteral("PA Temp             : 0"));
        QVERIFY(!info->findChild<QLabel*>(QStringLiteral("Image1"))->pixmap().isNull());
        saveScreenshot(info->grab().toImage(), "info-window.png");

        openFrames(1);  // while the window stays open, its list stays as it was
        QCOMPARE(window_->infoWindow(), info);
        window_->InfoCommand();
        QCOMPARE(window_->infoWindow(), info);
        QCOMPARE(info->list()->item(6)->text(), QStringLiteral("Battery Voltage     : 0"));

        info->close();
        QTRY_VERIFY(window_->infoWindow() == nullptr);  // closing discards it
        window_->InfoCommand();
        info = window_->infoWindow();
        QCOMPARE(info->list()->item(6)->text(), QStringLiteral("Battery Voltage     : 2"));
        QCOMPARE(info->list()->item(1)->text(), QStringLiteral("+X Quad. Curr       : 6"));
    }

    void exitClosesBothWindows() {
        window_->InfoCommand();
        QPointer<Form2> info = window_->infoWindow();
        QVERIFY(info->isVisible());
        window_->findChild<QAction*>(QStringLiteral("MenuFileExit"))->trigger();
        QVERIFY(!window_->isVisible());
        QTRY_VERIFY(info.isNull());
    }

    void droppingALogOpensIt() {
        test::WriteFile(dir_->File("dropped.txt"), test::Frame(FrameValues(0)));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_->File("dropped.txt")))});
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QVERIFY(enter.isAccepted());
        QApplication::sendEvent(window_.get(), &drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE(module_->CurrentLogPath, dir_->File("dropped.txt"));
        QCOMPARE(module_->Channels[6].Count, 2);
    }

    void decodedWindowIsNotBlank() {
        openFrames(3);
        const QImage image = window_->grab().toImage();
        QCOMPARE(image.size(), window_->size() * image.devicePixelRatio());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY2(colours.size() > 20, "the window looks blank");
        // A known pixel: inside the selected value box, away from its text.
        const QWidget* box = text1(6);
        const QPoint inside =
            box->mapTo(window_.get(), QPoint(box->width() - 4, box->height() / 2));
        QCOMPARE(QColor(image.pixel(inside * image.devicePixelRatio())), kSelectedYellow);
        saveScreenshot(image, "main-window.png");
    }

  private:
    // The names the dialog lists, sorted.
    static QStringList Listed(const QFileDialog& dialog) {
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        QStringList names;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            names.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
        }
        names.sort();
        return names;
    }

    // For looking at the windows: SKELLAN_SCREENSHOT_DIR=/some/folder ui_tests
    static void saveScreenshot(const QImage& image, const char* name) {
        const QByteArray folder = qgetenv("SKELLAN_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QLatin1String(name)));
        }
    }

    void openFrames(int frames) {
        std::string log = "RYRYRYRY\r\n";
        for (int f = 0; f < frames; ++f) {
            log += test::Frame(FrameValues(f % 100));
        }
        test::WriteFile(dir_->File("pass.txt"), log);
        triggerOpen(QString::fromStdString(dir_->File("pass.txt")));
    }

    void triggerOpen(const QString& answer) {
        prompts_->answers.append(answer);
        window_->findChild<QAction*>(QStringLiteral("MenuTextFileOpen"))->trigger();
    }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_->path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    QLineEdit* text1(int i) const { return child<QLineEdit>("Text1", i); }
    QRadioButton* option1(int i) const { return child<QRadioButton>("Option1", i); }
    QLabel* label1(int i) const { return child<QLabel>("Label1", i); }
    QLabel* label2(int i) const { return child<QLabel>("Label2", i); }
    QLineEdit* status() const { return window_->findChild<QLineEdit*>(QStringLiteral("Text4")); }

    template <typename Widget>
    Widget* child(const char* name, int index) const {
        auto* widget = window_->findChild<Widget*>(
            QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index));
        Q_ASSERT(widget != nullptr);
        return widget;
    }

    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<Module1> module_;
    FakePrompts* prompts_ = nullptr;
    std::unique_ptr<Form1> window_;
};

int main(int argc, char** argv) {
    // What the dialogs remember goes into a folder of the test's own.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
