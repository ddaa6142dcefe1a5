// skellan: the desktop program. `skellan [LOG]` opens LOG at start as if it had been
// chosen in the Open dialog.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStyleFactory>
#include <QTimer>

#include "skellan/files/atomic_file.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/ui/main_window.h"

int main(int argc, char** argv) {
    skellan::RemoveUncommittedFilesOnInterrupt();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skellan"));
    QApplication::setApplicationVersion(QStringLiteral("1.2"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows satellite telemetry from a teletype log."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("log"), QStringLiteral("A log to open at start."),
                                 QStringLiteral("[LOG]"));
    parser.process(app);

    skellan::Module1 module;
    skellan::ui::Form1 window(module);
    window.show();
    const QStringList logs = parser.positionalArguments();
    if (!logs.isEmpty()) {
        // The Open dialog gives full paths, and so does the command line.
        const QString log = QFileInfo(logs.constFirst()).absoluteFilePath();
        QTimer::singleShot(0, &window, [&window, log] { window.OpenLog(log); });
    }
    return QApplication::exec();
}
