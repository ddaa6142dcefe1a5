// skellan: the desktop program. `skellan [LOG]` opens LOG at start as if it had been
// chosen in the Open dialog. `skellan --screenshot FILE [LOG]` writes a picture of the
// window instead of showing it, with no display needed.
#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStyleFactory>
#include <QTimer>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string_view>

#include "skellan/files/atomic_file.h"
#include "skellan/files/output_file.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/ui/history_window.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/user_prompts.h"
#include "skellan/version.h"

namespace {

// Whether an argument before any "--" is one of the options, alone or as "--option=value".
bool HasOption(int argc, char** argv, std::initializer_list<std::string_view> options) {
    // Reads raw argv, since it runs before any QCoreApplication exists. For example,
    // "--screenshot=a.png" matches "--screenshot" but "--screenshotx" does not. The index is in
    // range: a prefix match that is not equal is longer than the option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") {
            return false;
        }
        for (const std::string_view option : options) {
            if (argument == option ||
                (argument.starts_with(option) && argument[option.size()] == '=')) {
                return true;
            }
        }
    }
    return false;
}

// Where nobody sees the window, errors go to stderr instead of a dialog waiting for a click.
class ConsolePrompts : public skellan::ui::UserPrompts {
  public:
    // Returns an empty name without asking anyone.
    QString ChooseLog(QWidget*) override { return {}; }
    void ShowError(QWidget*, const QString& message) override {
        std::cerr << "skellan: " << message.toLocal8Bit().constData() << "\n";
        // Recorded so WritePicture can exit 1 even when the picture itself was written.
        failed = true;
    }
    skellan::TakenNameAnswer AskAboutTakenName(QWidget*,
                                               const skellan::OutputPlace& place) override {
        Tell(place.Note());
        // With nobody to ask, a taken name is always answered by writing elsewhere, and the note
        // says where.
        return skellan::TakenNameAnswer::WriteElsewhere;
    }
    void ShowInformation(QWidget*, const QString& message) override {
        Tell(message.toLocal8Bit().toStdString());
    }
    static void Tell(const std::string& message) {
        if (!message.empty()) {
            std::cerr << "skellan: " << message << "\n";
        }
    }

    bool failed = false;
};

// A picture that Skellan wrote says so in its PNG text; any such picture may be replaced.
const QString kPictureMaker = QStringLiteral("Software");
const QString kPictureMakerName = QStringLiteral("Skellan");

skellan::OutputKind PictureOutput() {
    // A file counts as Skellan's only if it starts with the PNG signature and its text under
    // kPictureMaker is kPictureMakerName; any other file, or one that cannot be opened, is
    // NotSkellans.
    return skellan::OutputKind{"write the picture", "", [](const std::string& path) {
                                   QFile file(QFile::decodeName(path.c_str()));
                                   if (!file.open(QIODevice::ReadOnly) ||
                                       file.read(8) != QByteArray("\x89PNG\r\n\x1a\n")) {
                                       return skellan::Ownership::NotSkellans;
                                   }
                                   // Closed so the reader starts from the file's beginning, not
                                   // after the 8 bytes already read.
                                   file.close();
                                   QImageReader reader(&file, "PNG");
                                   return reader.text(kPictureMaker) == kPictureMakerName
                                              ? skellan::Ownership::ThisSource
                                              : skellan::Ownership::NotSkellans;
                               }};
}

// Writes a picture of `widget` to `file` by the rule for Skellan's own files.
bool SavePicture(QWidget& widget, const QString& file) {
    QImage picture = widget.grab().toImage();
    // Tagged before encoding, so the saved PNG carries the marker PictureOutput looks for when
    // this file is met again.
    picture.setText(kPictureMaker, kPictureMakerName);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");
    // The PNG is encoded in memory and handed to WriteOutput whole, with PictureOutput deciding
    // what an existing file may be.
    const auto written = skellan::WriteOutput(QFile::encodeName(file).toStdString(),
                                              PictureOutput(), png.data().toStdString());
    if (const auto* error = std::get_if<skellan::FileError>(&written)) {
        std::cerr << "skellan: " << error->Message() << "\n";
        return false;
    }
    // Tell skips an empty note.
    ConsolePrompts::Tell(std::get<skellan::OutputPlace>(written).Note());
    return true;
}

int WritePicture(const QString& file, const QStringList& logs) {
    skellan::Module1 module;
    auto prompts = std::make_unique<ConsolePrompts>();
    // prompts is moved into the window, so this reference is the only way left to read failed
    // afterwards.
    const ConsolePrompts& console = *prompts;
    skellan::ui::Form1 window(module, std::move(prompts));
    window.show();
    if (!logs.isEmpty()) {
        window.OpenLog(QFileInfo(logs.constFirst()).absoluteFilePath());
    }
    // One pass of events lets the window lay out and paint before it is grabbed.
    QCoreApplication::processEvents();
    if (!SavePicture(window, file)) {
        return 1;
    }
    return console.failed ? 1 : 0;
}

int WriteHistoryPicture(const QString& file, const QString& range) {
    using Range = skellan::ui::HistoryWindow::Range;
    const QStringList names = {QStringLiteral("pass"), QStringLiteral("day"),
                               QStringLiteral("week"), QStringLiteral("month"),
                               QStringLiteral("year"), QStringLiteral("all")};
    // The index in names becomes the Range value, so the list must follow Range's order: "pass" is
    // 0, "all" is 5.
    if (!names.contains(range)) {
        std::cerr << "skellan: --history takes pass, day, week, month, year or all\n";
        return 2;
    }
    skellan::ui::HistoryWindow window(skellan::ui::ArchiveSettings::Load());
    window.resize(1150, 720);
    window.show();
    window.SetChannels({6, 21});
    window.ShowRange(static_cast<Range>(names.indexOf(range)));
    QCoreApplication::processEvents();
    return SavePicture(window, file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    skellan::RemoveUncommittedFilesOnInterrupt();
    QCoreApplication::setApplicationName(QStringLiteral("Skellan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SKELLAN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows satellite telemetry from a teletype log."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Write a PNG picture of the window, with LOG opened, to FILE and quit. "
                       "Needs no display."),
        QStringLiteral("FILE"));
    parser.addOption(screenshot);
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("With --screenshot: picture the History window instead of the main window, "
                       "showing Battery Voltage and Battery Temp over RANGE: pass, day, week, "
                       "month, year or all."),
        QStringLiteral("RANGE"));
    parser.addOption(history);
    const QCommandLineOption noArchive(
        QStringLiteral("no-archive"),
        QStringLiteral("Do not store decoded samples in the archive during this run."));
    parser.addOption(noArchive);
    parser.addPositionalArgument(QStringLiteral("log"), QStringLiteral("A log to open at start."),
                                 QStringLiteral("[LOG]"));

    // Answered before any window system is reached, so that they work without a display.
    if (HasOption(argc, argv, {"-h", "-?", "--help", "--help-all", "-v", "--version"})) {
        QCoreApplication app(argc, argv);
        parser.process(app);  // prints and exits
        return 0;
    }
    if (HasOption(argc, argv, {"--screenshot"})) {
        // Set before QApplication is built, because the platform is chosen then; offscreen needs
        // no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    parser.process(app);
    const QStringList logs = parser.positionalArguments();
    if (parser.isSet(screenshot)) {
        return parser.isSet(history)
                   ? WriteHistoryPicture(parser.value(screenshot), parser.value(history))
                   : WritePicture(parser.value(screenshot), logs);
    }

    skellan::Module1 module;
    skellan::ui::Form1 window(module);
    // --no-archive starts from the loaded archive settings with storing turned off.
    if (parser.isSet(noArchive)) {
        skellan::ui::ArchiveSettings settings = skellan::ui::ArchiveSettings::Load();
        settings.enabled = false;
        window.SetArchiveSettings(settings);
    }
    window.show();
    if (!logs.isEmpty()) {
        // The Open dialog gives full paths, and so does the command line.
        const QString log = QFileInfo(logs.constFirst()).absoluteFilePath();
        // Deferred to the first turn of the event loop, so the window is shown before the log
        // opens; window outlives exec, which the captured reference needs.
        QTimer::singleShot(0, &window, [&window, log] { window.OpenLog(log); });
    }
    return QApplication::exec();
}
