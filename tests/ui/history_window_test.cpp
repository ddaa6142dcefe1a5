// The History window and the archive commands of the main window, offscreen.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <variant>

#include "skellan/archive/archive.h"
#include "skellan/ui/archive_settings_dialog.h"
#include "skellan/ui/history_plot.h"
#include "skellan/ui/history_window.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/user_prompts.h"
#include "test_support.h"

using namespace skellan;
using namespace skellan::ui;

namespace {

class Prompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget*) override { return log; }
    void ShowError(QWidget*, const QString& message) override { errors << message; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return folder; }
    void ShowSummary(QWidget*, const QString& message) override { summaries << message; }

    QString log, folder;
    QStringList errors, summaries;
};

// Storing into the archive file `target`.
ArchiveSettings SettingsFor(const std::string& target) {
    ArchiveSettings settings;
    settings.target = QString::fromStdString(target);
    return settings;
}

std::unique_ptr<archive::Archive> OpenArchive(const std::string& path) {
    auto opened = archive::Archive::Open(path);
    return std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
}

// Three passes of a station on one evening, in a new archive.
std::string ArchiveWithPasses(const test::TempDir& dir) {
    const std::string path = dir.File("archive.sqlite");
    auto archive = OpenArchive(path);
    archive::ImportOptions options;
    options.station = "DL0ABC";
    for (const int minute : {0, 100, 200}) {
        const std::string log = dir.File("pass" + std::to_string(minute) + ".txt");
        std::string plain;
        for (int frame = 0; frame < 3; ++frame) {
            plain += test::Frame(test::FrameValues(frame + minute / 10));
        }
        // The receive log's hours run on past midnight as the minutes grow; keep them in a day.
        std::string text = test::ReceiveLog(plain, minute % 120);
        if (minute >= 120) {
            for (std::size_t at = 0; (at = text.find("(2026-12-12", at)) != std::string::npos;) {
                text.replace(at, 11, "(2026-12-13");
            }
        }
        test::WriteFile(log, text);
        archive->ImportFile(log, options);
    }
    return path;
}

}  // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void ShowsChannelsOnAtMostTwoAxesReadFromTheArchive() {
        test::TempDir dir;
        ArchiveSettings settings;
        settings.target = QString::fromStdString(ArchiveWithPasses(dir));
        HistoryWindow window(settings);
        window.show();
        window.ShowRange(HistoryWindow::Range::All);
        window.SetChannels({6, 21});  // volts and degrees
        const auto& traces = window.plot()->traces();
        QCOMPARE(traces.size(), std::size_t{2});
        QCOMPARE(traces[0].axis, 0);
        QCOMPARE(traces[1].axis, 1);
        for (const HistoryPlot::Trace& trace : traces) {
            QVERIFY(!trace.columns.empty());
            QVERIFY(static_cast<int>(trace.columns.size()) <= window.plot()->columns());
            for (const archive::Column& column : trace.columns) {
                QVERIFY(column.column >= 0 && column.column < window.plot()->columns());
            }
        }
        QCOMPARE(window.passesTable()->model()->rowCount(), 3);
        QCOMPARE(window.passesTable()->model()->columnCount(), 5 + 3 * 2);

        // A third unit is refused, and says why.
        window.channelList()->item(1)->setCheckState(Qt::Checked);  // mA
        QCOMPARE(window.channels(), (std::vector<int>{6, 21}));
        QVERIFY(window.statusText().contains(QStringLiteral("At most two units")));

        // Hovering over samples reads them out with their source.
        const archive::Column& first = traces[0].columns.front();
        const QString readout = window.plot()->ReadoutAt(64 + first.column);
        QVERIFY2(readout.contains(QStringLiteral("Battery Voltage")), qPrintable(readout));
        QVERIFY2(readout.contains(QStringLiteral("pass0.txt")), qPrintable(readout));

        // The wheel zooms in around the pointer; a double click goes back.
        const UtcSeconds span = window.plot()->to() - window.plot()->from();
        QWheelEvent wheel(QPointF(300, 100), window.plot()->mapToGlobal(QPointF(300, 100)),
                          QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(window.plot(), &wheel);
        QVERIFY(window.plot()->to() - window.plot()->from() < span * 2 / 3);
        QTest::mouseDClick(window.plot(), Qt::LeftButton);
        QCOMPARE(window.plot()->to() - window.plot()->from(), span);

        // One station of several; the export writes what is shown.
        window.SetStation(QStringLiteral(" dl0abc"));  // as typed
        QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("HistoryStation"))->currentText(),
                 QStringLiteral("DL0ABC"));
        QCOMPARE(window.passesTable()->model()->rowCount(), 3);
        const QString csv = QString::fromStdString(dir.File("shown.csv"));
        QVERIFY(window.ExportShown(csv));
        const std::string written = test::ReadFile(csv.toStdString());
        QVERIFY(written.starts_with("channel,name,unit,sample,raw,value,utc,log,approximate,"));
        QCOMPARE(std::count(written.begin(), written.end(), '\n'), 1 + 3 * (6 + 3));
    }

    void ZoomingOutStopsNearTheArchivesTime() {
        test::TempDir dir;
        const std::string path = ArchiveWithPasses(dir);
        const auto [first, last] = *OpenArchive(path)->Span();
        const UtcSeconds margin = (last - first) / 10;
        ArchiveSettings settings;
        settings.target = QString::fromStdString(path);
        HistoryWindow window(settings);
        window.show();
        window.SetChannels({6});
        HistoryPlot* plot = window.plot();
        const auto wheel = [&](int x, int degrees) {
            const QPointF at(x, 100);
            QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, degrees * 8),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(plot, &event);
            QVERIFY(plot->from() < plot->to());
        };
        // From a pass, from the whole archive, and from a range wider than the archive.
        const std::pair<UtcSeconds, UtcSeconds> starts[] = {
            {first, first + 600}, {first - margin, last + margin}, {first - 86400, first}};
        for (const auto& [from, to] : starts) {
            window.ShowBetween(from, to);
            for (int i = 0; i < 200; ++i) {
                wheel(80 + (i * 37) % (plot->width() - 100), -120 * (1 + i % 3));
            }
            QVERIFY(plot->from() >= std::min(from, first - margin - 1));
            QVERIFY(plot->to() <= std::max(to, last + margin + 1));
            QVERIFY(plot->to() - plot->from() >= (last - first));
            for (const HistoryPlot::Trace& trace : plot->traces()) {
                for (const archive::Column& column : trace.columns) {
                    QVERIFY(column.column >= 0 && column.column < plot->columns());
                }
            }
            for (int i = 0; i < 200; ++i) {
                wheel(80 + (i * 53) % (plot->width() - 100), 120 * (1 + i % 3));
            }
            QVERIFY(plot->to() - plot->from() >= 60);
        }

        // Times at the ends of what a number holds are taken in, and the plot stays whole.
        window.ShowBetween(std::numeric_limits<UtcSeconds>::min(),
                           std::numeric_limits<UtcSeconds>::max());
        QVERIFY(plot->from() < first && plot->to() > last);
        const UtcSeconds widest = plot->to() - plot->from();
        for (int i = 0; i < 20; ++i) {
            wheel(80 + i * 10, -360);
        }
        QCOMPARE(plot->to() - plot->from(), widest);
        QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTest::mouseMove(plot, QPoint(plot->width() - 80, 100));
        QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, QPoint(plot->width() - 80, 100));
        QVERIFY(plot->from() < plot->to());
        QVERIFY(!plot->grab().isNull());
    }

    void AnEmptyOrUnusableArchiveSaysSo() {
        test::TempDir dir;
        ArchiveSettings settings;
        settings.target = QString::fromStdString(dir.File("new.sqlite"));
        HistoryWindow empty(settings);
        QVERIFY2(empty.statusText().contains(QStringLiteral("holds no samples yet")),
                 qPrintable(empty.statusText()));
        test::WriteFile(dir.File("notes.txt"), "my notes\n");
        settings.target = QString::fromStdString(dir.File("notes.txt"));
        HistoryWindow foreign(settings);
        QVERIFY(foreign.statusText().contains(QStringLiteral("not a Skellan archive")));
        QCOMPARE(test::ReadFile(dir.File("notes.txt")), std::string("my notes\n"));
    }

    void SavedSettingsKeepEveryHostAndNoPassword() {
        test::TempDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.path().string()));
        const struct {
            QString typed, kept;
        } cases[] = {
            {QStringLiteral("postgresql://ham:s3cret@host1:5432,host2:5433/ao7"),
             QStringLiteral("postgresql://ham@host1:5432,host2:5433/ao7")},
            {QStringLiteral(
                 "postgresql://host1:5432,host2:5433/ao7?password=s3cret&sslmode=require"),
             QStringLiteral("postgresql://host1:5432,host2:5433/ao7?sslmode=require")},
            {QStringLiteral("postgresql://host1,host2,[::1]:5433/ao7"),
             QStringLiteral("postgresql://host1,host2,[::1]:5433/ao7")},
        };
        for (const auto& c : cases) {
            ArchiveSettings settings;
            settings.target = c.typed;
            settings.Save();
            QSettings().sync();
            QCOMPARE(ArchiveSettings::Load().target, c.kept);
            // Nothing of the password in the file either.
            const std::string file =
                test::ReadFile(QSettings(QStringLiteral("Skellan"), QStringLiteral("Skellan"))
                                   .fileName()
                                   .toStdString());
            QVERIFY2(file.find("s3cret") == std::string::npos, file.c_str());

            // The dialog hands the address on without it too.
            ArchiveSettingsDialog dialog(settings);
            dialog.findChild<QLineEdit*>(QStringLiteral("ArchiveTarget"))->setText(c.typed);
            QCOMPARE(dialog.settings().target, c.kept);
            bool hadPassword = false;
            QCOMPARE(WithoutPassword(c.typed, &hadPassword), c.kept);
            QCOMPARE(hadPassword, c.typed != c.kept);
        }
    }

    void TheCallsignIsKeptTrimmedInCapitals() {
        test::TempDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.path().string()));
        for (const QString& typed :
             {QStringLiteral("dl0abc"), QStringLiteral(" DL0ABC"), QStringLiteral("\tdl0Abc  ")}) {
            ArchiveSettings settings;
            settings.station = typed;
            settings.Save();
            QCOMPARE(ArchiveSettings::Load().station, QStringLiteral("DL0ABC"));
            ArchiveSettingsDialog dialog(settings);
            QCOMPARE(dialog.settings().station, QStringLiteral("DL0ABC"));
            ArchiveKeeper keeper;
            keeper.Configure(settings);
            QCOMPARE(keeper.settings().station, QStringLiteral("DL0ABC"));
        }
    }

    void AKeeperThatGoesStoresWhatWaits() {
        test::TempDir dir;
        const std::string target = dir.File("archive.sqlite");
        {
            ArchiveKeeper keeper;
            keeper.Configure(SettingsFor(target));
            for (int i = 0; i < 4; ++i) {
                const std::string log = dir.File("pass" + std::to_string(i) + ".txt");
                test::WriteFile(log, test::Frame(test::FrameValues(10 * i)));
                keeper.Store(log);
            }
        }
        QCOMPARE(OpenArchive(target)->Sources().size(), std::size_t{4});
        QCOMPARE(OpenArchive(target)->SampleCount(), std::int64_t{4 * 60});
    }

    // Each log fails its first tries in its own way, then stores.
    void TheKeeperTriesABusyArchiveAgainAndOutlivesEveryFailure() {
        test::TempDir dir;
        const std::string target = dir.File("archive.sqlite");
        ArchiveKeeper keeper;
        keeper.Configure(SettingsFor(target));
        const struct {
            int failingTries;
            std::function<void()> fail;
            bool told;
        } cases[] = {
            {2, [&] { throw archive::ArchiveError(target, "database is locked"); }, false},
            {1, [&] { throw archive::ArchiveError(target, "the server is busy"); }, false},
            {1, [] { throw std::runtime_error("out of file handles"); }, true},
            {1, [] { throw 42; }, true},
            {1, [&] { throw archive::ArchiveError(target, "it is damaged"); }, true},
        };
        std::map<std::string, int> tries;
        std::map<std::string, const std::function<void()>*> failures;
        std::map<std::string, int> failing;
        keeper.SetBeforeEachTry([&](const std::string& path) {
            if (++tries[path] <= failing[path]) {
                (*failures[path])();
            }
        });
        QSignalSpy failed(&keeper, &ArchiveKeeper::failed);
        QSignalSpy stored(&keeper, &ArchiveKeeper::stored);
        int told = 0;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const std::string log = dir.File("pass" + std::to_string(i) + ".txt");
            test::WriteFile(log, test::Frame(test::FrameValues(10 * static_cast<int>(i))));
            failures[log] = &cases[i].fail;
            failing[log] = cases[i].failingTries;
            told += cases[i].told ? 1 : 0;
            keeper.Store(log);
            keeper.WaitUntilIdle();
            if (cases[i].told) {
                keeper.Store(log);  // as the next line of a followed log does
                keeper.WaitUntilIdle();
            }
            QCOMPARE(failed.count(), told);
        }
        QCOMPARE(stored.count(), static_cast<int>(std::size(cases)));
        QCOMPARE(OpenArchive(target)->Sources().size(), std::size(cases));
    }

    void AKeeperGoesEvenWhenTheArchiveStaysBusy() {
        test::TempDir dir;
        const std::string target = dir.File("archive.sqlite");
        test::WriteFile(dir.File("pass.txt"), test::Frame(test::FrameValues(0)));
        int failed = 0;
        {
            ArchiveKeeper keeper;
            keeper.Configure(SettingsFor(target));
            keeper.SetBeforeEachTry([&](const std::string&) {
                throw archive::ArchiveError(target, "database is locked");
            });
            connect(
                &keeper, &ArchiveKeeper::failed, &keeper, [&] { ++failed; }, Qt::DirectConnection);
            keeper.Store(dir.File("pass.txt"));
        }
        QCOMPARE(failed, 0);
    }

    void TheMainWindowStoresWhatItOpensAndImportsFolders() {
        test::TempDir dir;
        const std::string target = dir.File("archive.sqlite");
        Module1 module;
        auto prompts = std::make_unique<Prompts>();
        Prompts& asked = *prompts;
        Form1 window(module, std::move(prompts));
        ArchiveSettings settings;
        settings.target = QString::fromStdString(target);
        settings.station = QStringLiteral("DL0ABC");
        window.SetArchiveSettings(settings);

        test::WriteFile(dir.File("pass.txt"), test::Frame(test::FrameValues(0)));
        window.OpenLog(QString::fromStdString(dir.File("pass.txt")));
        window.OpenLog(QString::fromStdString(dir.File("pass.txt")));  // opened again
        window.archiveKeeper()->WaitUntilIdle();
        QCOMPARE(OpenArchive(target)->SampleCount(), std::int64_t{60});

        settings.enabled = false;  // as --no-archive does
        window.SetArchiveSettings(settings);
        test::WriteFile(dir.File("other.txt"), test::Frame(test::FrameValues(5)));
        window.OpenLog(QString::fromStdString(dir.File("other.txt")));
        window.archiveKeeper()->WaitUntilIdle();
        QCOMPARE(OpenArchive(target)->SampleCount(), std::int64_t{60});

        std::filesystem::create_directories(dir.path() / "old" / "2025");
        test::WriteFile((dir.path() / "old" / "2025" / "a.txt").string(),
                        test::ReceiveLog(test::Frame(test::FrameValues(7)), 0));
        test::WriteFile((dir.path() / "old" / "b.log").string(), test::Frame(test::FrameValues(0)));
        asked.folder = QString::fromStdString((dir.path() / "old").string());
        window.ImportIntoArchiveCommand();
        QCOMPARE(asked.summaries.size(), 1);
        QCOMPARE(asked.summaries[0],
                 QStringLiteral("2 sources: 1 new, 1 already known, 0 failed; 60 samples added"));
        QCOMPARE(OpenArchive(target)->SampleCount(), std::int64_t{120});
        QVERIFY2(asked.errors.isEmpty(), qPrintable(asked.errors.join('\n')));

        window.HistoryCommand();
        QVERIFY(window.historyWindow() != nullptr);
        QCOMPARE(window.historyWindow()->channels(), std::vector<int>{6});
        window.historyWindow()->close();
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
