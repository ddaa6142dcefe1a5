#include "skellan/ui/user_prompts.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <thread>

namespace skellan::ui {
namespace {

const QString kTextFiles = QStringLiteral("Text Files (*.txt)");
const QString kAllFiles = QStringLiteral("All Files (*.*)");
const QString kRecordings = QStringLiteral("Recordings (*.wav *.flac *.ogg)");

// The dialog takes "*.*" literally and hides every name without a dot, logs among them;
// under this filter its model is told to list everything.
void ListEveryFileUnderAllFiles(QFileDialog& dialog) {
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (model == nullptr) {
        return;
    }
    QObject::connect(&dialog, &QFileDialog::filterSelected, model, [model](const QString& filter) {
        if (filter == kAllFiles) {
            model->setNameFilters({QStringLiteral("*")});
        }
    });
}

class DialogPrompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget* parent) override {
        const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(parent);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            return {};
        }
        return dialog->selectedFiles().constFirst();
    }

    void ShowError(QWidget* parent, const QString& message) override {
        QMessageBox::warning(parent, QStringLiteral("Skellan"), message);
    }

    QString ChooseImportFolder(QWidget* parent) override {
        return QFileDialog::getExistingDirectory(
            parent, QStringLiteral("Import into archive"), QString(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    }

    void ShowSummary(QWidget* parent, const QString& message) override {
        QMessageBox::information(parent, QStringLiteral("Skellan"), message);
    }

    QString ChooseExportFile(QWidget* parent, const QString& suggested) override {
        QFileDialog dialog(parent, QStringLiteral("Export"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({QStringLiteral("CSV Files (*.csv)"), kAllFiles});
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        return dialog.selectedFiles().constFirst();
    }
};

}  // namespace

QString UserPrompts::ChooseExportFile(QWidget*, const QString&) {
    return {};
}

QString UserPrompts::ChooseImportFolder(QWidget*) {
    return {};
}

void UserPrompts::ShowSummary(QWidget* parent, const QString& message) {
    ShowError(parent, message);
}

void UserPrompts::RunWithProgress(QWidget* parent, const QString& label,
                                  const std::function<void(const ProgressReport&)>& work) {
    // The work runs in a thread of its own; the dialog and the window stay responsive.
    std::atomic<double> fraction{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread worker([&] {
        work([&](double done) {
            fraction = done;
            return !cancelled;
        });
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, 1000, parent);
    dialog.setObjectName(QStringLiteral("ProgressDialog"));
    dialog.setWindowTitle(QStringLiteral("Skellan"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(400);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] {
        cancelled = true;
        dialog.setLabelText(QStringLiteral("Cancelling..."));
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { dialog.setValue(static_cast<int>(fraction * 1000)); });
    tick.start(50);
    if (!finished) {
        loop.exec();
    }
    worker.join();
}

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Open"));
    // The same dialog on every desktop, and one whose list can be told what to show.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({kTextFiles, kAllFiles, kRecordings});
    dialog->selectNameFilter(kTextFiles);
    ListEveryFileUnderAllFiles(*dialog);
    return dialog;
}

std::unique_ptr<UserPrompts> MakeDialogPrompts() {
    return std::make_unique<DialogPrompts>();
}

}  // namespace skellan::ui
