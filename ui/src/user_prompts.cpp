/*
 * Puts every question, file choice and message behind UserPrompts, whose base methods give quiet
 * defaults (nothing chosen, no answer). Its DialogPrompts subclass, made by MakeDialogPrompts,
 * shows Qt dialogs. Free functions build the open, export and folder dialogs, each as Qt's own
 * widget dialog so its views can be adjusted. The open dialog restores the last folder and filter
 * from QSettings, and RememberOpenDialog saves them after a file is accepted. RunWithProgress runs
 * work on a thread while a progress dialog polls the reported fraction and passes Cancel back.
 */
#include "skellan/ui/user_prompts.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <exception>
#include <thread>

namespace skellan::ui {
namespace {

const QString kTextFiles = QStringLiteral("Text Files (*.txt)");
const QString kReceiveLogs = QStringLiteral("Receive Logs (*.log)");
const QString kRecordings = QStringLiteral("Recordings (*.wav *.flac *.ogg *.oga)");
const QString kAllFiles = QStringLiteral("All Files (*.*)");

// Read by MakeOpenDialog and written by RememberOpenDialog, only after a file was accepted.
const QString kFolderKey = QStringLiteral("LogDialog/folder");
const QString kFilterKey = QStringLiteral("LogDialog/filter");

// Kept in the user's configuration folder, as Skellan/Skellan.conf.
std::unique_ptr<QSettings> Settings() {
    // Each call makes its own QSettings; values set on it are written out when it is destroyed, at
    // the end of the caller's scope.
    return std::make_unique<QSettings>(QStringLiteral("Skellan"), QStringLiteral("Skellan"));
}

// The dialog takes "*.*" literally and hides every name without a dot, logs among them;
// under this filter its model is told to list everything.
void ListEveryFileUnderAllFiles(QFileDialog& dialog) {
    // The model is looked up among the dialog's children; when none is found, nothing is changed.
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (model == nullptr) {
        return;
    }
    const auto listEverything = [model](const QString& filter) {
        if (filter == kAllFiles) {
            model->setNameFilters({QStringLiteral("*")});
        }
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, model, listEverything);
    // Applied once now as well, since the filter restored from settings may already be All Files
    // and no filterSelected signal would come for it.
    listEverything(dialog.selectedNameFilter());
}

// Wide enough for a file's size, type and date to be read in full.
void ShowWholeColumns(QFileDialog& dialog) {
    dialog.resize(820, 480);
    // "treeView" is the detail view inside Qt's widget dialog. The name column takes the spare
    // width and the other columns fit their contents.
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) {
        return;
    }
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

// Shows real Qt dialogs for every prompt; each call returns only after the user closes its dialog.
class DialogPrompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget* parent) override { return Choose(parent, LogDialog::kOpen); }
    QString ChooseLogToFollow(QWidget* parent) override {
        return Choose(parent, LogDialog::kFollow);
    }

    QString ChooseFolder(QWidget* parent, const QString& title, const QString& folder) override {
        const std::unique_ptr<QFileDialog> dialog = MakeFolderDialog(parent, title, folder);
        // Cancel, or an accept without a selection, returns empty, which callers take as no folder
        // chosen.
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            return {};
        }
        return dialog->selectedFiles().constFirst();
    }

    void ShowError(QWidget* parent, const QString& message) override {
        QMessageBox::warning(parent, QStringLiteral("Skellan"), message);
    }

    void ShowSummary(QWidget* parent, const QString& message) override {
        QMessageBox::information(parent, QStringLiteral("Skellan"), message);
    }

    int Ask(QWidget* parent, const QString& title, const QString& question,
            const QStringList& answers) override {
        // Starts with no buttons: the buttons come from answers, in order, so the returned index
        // matches the answer list.
        QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
        QList<QAbstractButton*> buttons;
        for (const QString& answer : answers) {
            // The last answer is the one that changes nothing: Escape gives it.
            const bool keeps = &answer == &answers.constLast() && answers.size() > 1;
            buttons.append(
                box.addButton(answer, keeps ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        }
        if (!buttons.isEmpty()) {
            // Enter gives the first answer and Escape the last: for {Fresh Table, Add to Earlier
            // Samples, Cancel} that is 0 and 2.
            box.setDefaultButton(static_cast<QPushButton*>(buttons.constFirst()));
            box.setEscapeButton(buttons.constLast());
        }
        box.exec();
        // Gives the index of the clicked answer, or -1 when the clicked button is not one of
        // these, as with an empty answer list.
        return static_cast<int>(buttons.indexOf(box.clickedButton()));
    }

    QString ChooseExportFile(QWidget* parent, const QString& suggested) override {
        const std::unique_ptr<QFileDialog> dialog = MakeExportDialog(parent, suggested);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            return {};
        }
        return dialog->selectedFiles().constFirst();
    }

  private:
    // Saves folder and filter only when a file was accepted, so cancelling keeps the previous
    // ones.
    static QString Choose(QWidget* parent, LogDialog purpose) {
        const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(parent, purpose);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            return {};
        }
        RememberOpenDialog(*dialog);
        return dialog->selectedFiles().constFirst();
    }
};

}  // namespace

// Empty means nothing was chosen, the same as a user cancelling.
QString UserPrompts::ChooseFolder(QWidget*, const QString&, const QString&) {
    return {};
}

QString UserPrompts::ChooseExportFile(QWidget*, const QString&) {
    return {};
}

void UserPrompts::ShowSummary(QWidget* parent, const QString& message) {
    // A subclass without its own summary display shows summaries through ShowError.
    ShowError(parent, message);
}

int UserPrompts::Ask(QWidget*, const QString&, const QString&, const QStringList&) {
    return -1;
}

TakenNameAnswer UserPrompts::AskAboutTakenName(QWidget* parent, const OutputPlace& place) {
    // place.path is the free name the file would be saved under; only its file name is offered.
    const QString freeName = QFileInfo(QString::fromLocal8Bit(place.path)).fileName();
    const QString question =
        QString::fromLocal8Bit(place.Reason()) +
        QStringLiteral(".\n\nKeep it and save as %1, or replace it?").arg(freeName);
    // Answers map by index: 0 saves under the free name and 1 replaces. Cancel, the base Ask's -1
    // or any other index cancels.
    switch (Ask(parent, QStringLiteral("File Exists"), question,
                {QStringLiteral("Save as %1").arg(freeName), QStringLiteral("Replace"),
                 QStringLiteral("Cancel")})) {
        case 0:
            return TakenNameAnswer::WriteElsewhere;
        case 1:
            return TakenNameAnswer::Replace;
        default:
            return TakenNameAnswer::Cancel;
    }
}

void UserPrompts::ShowInformation(QWidget* parent, const QString& message) {
    // Goes through Ask with a single OK, so a subclass that only answers Ask also sees these
    // messages.
    Ask(parent, QStringLiteral("Skellan"), message, {QStringLiteral("OK")});
}

void UserPrompts::RunWithProgress(QWidget* parent, const QString& title, const QString& label,
                                  const std::function<void(const ProgressReport&)>& work) {
    // The work runs in a thread of its own; the dialog and the window stay responsive.
    std::atomic<double> fraction{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        // An exception must not leave its thread, which would end the program.
        try {
            // The report callback stores the fraction done, 0 to 1, and returns false once Cancel
            // is pressed, so the work can stop early.
            work([&](double done) {
                fraction = done;
                return !cancelled;
            });
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        // Queued, so quit runs in the loop's own thread rather than in the worker.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, 1000, parent);
    dialog.setObjectName(QStringLiteral("ProgressDialog"));
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::WindowModal);
    // The dialog appears only if the work takes longer than 400 ms. With autoClose and autoReset
    // off, reaching 1000 neither hides nor resets it before the loop ends.
    dialog.setMinimumDuration(400);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] {
        cancelled = true;
        dialog.setLabelText(QStringLiteral("Cancelling..."));
    });
    QTimer tick;
    // Every 50 ms the GUI thread copies the fraction into the dialog, scaled to 0..1000: 0.25
    // shows as 250.
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { dialog.setValue(static_cast<int>(fraction * 1000)); });
    tick.start(50);
    // Work that has finished already needs no loop; otherwise the loop runs until the worker's
    // queued quit.
    if (!finished) {
        loop.exec();
    }
    // Joined before any local it uses goes out of scope. An exception from work is thrown again
    // here, in the caller's thread.
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, LogDialog purpose) {
    const bool follow = purpose == LogDialog::kFollow;
    auto dialog = std::make_unique<QFileDialog>(
        parent, follow ? QStringLiteral("Follow a Log") : QStringLiteral("Open"));
    // The same dialog on every desktop, and one whose list can be told what to show.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // A recording is decoded once, not followed.
    QStringList filters{kTextFiles, kReceiveLogs, kRecordings, kAllFiles};
    if (follow) {
        filters.removeOne(kRecordings);
    }
    dialog->setNameFilters(filters);
    const std::unique_ptr<QSettings> settings = Settings();
    const QString filter = settings->value(kFilterKey).toString();
    // A remembered filter that is not offered here, such as Recordings when following, falls back
    // to Text Files.
    dialog->selectNameFilter(filters.contains(filter) ? filter : kTextFiles);
    const QString folder = settings->value(kFolderKey).toString();
    // A remembered folder that no longer exists is ignored, and the dialog keeps its own starting
    // folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        dialog->setDirectory(folder);
    }
    ListEveryFileUnderAllFiles(*dialog);
    ShowWholeColumns(*dialog);
    return dialog;
}

void RememberOpenDialog(const QFileDialog& dialog) {
    const std::unique_ptr<QSettings> settings = Settings();
    settings->setValue(kFolderKey, dialog.directory().absolutePath());
    settings->setValue(kFilterKey, dialog.selectedNameFilter());
}

std::unique_ptr<QFileDialog> MakeExportDialog(QWidget* parent, const QString& suggested) {
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Export"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("CSV Files (*.csv)"), kAllFiles});
    // A name typed without a suffix gets .csv.
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(suggested);
    ShowWholeColumns(*dialog);
    return dialog;
}

QString NearestExistingFolder(const QString& folder) {
    // Relative names are taken from the current folder. The walk goes up until a folder exists or
    // the root is reached: with only /home/a existing, /home/a/logs/new gives /home/a.
    QDir dir(QDir::cleanPath(QDir(folder).absolutePath()));
    while (!dir.exists() && !dir.isRoot()) {
        dir.setPath(QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(".."))));
    }
    return dir.absolutePath();
}

std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& title,
                                              const QString& folder) {
    // Nothing typed in: the folder shown is the one chosen, and Choose is never greyed out.
    auto dialog = std::make_unique<QFileDialog>(parent, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Starts at the nearest folder that exists, since the box may name one not made yet.
    dialog->setDirectory(NearestExistingFolder(folder));
    ShowWholeColumns(*dialog);
    return dialog;
}

std::unique_ptr<UserPrompts> MakeDialogPrompts() {
    // Hands out DialogPrompts behind the UserPrompts interface.
    return std::make_unique<DialogPrompts>();
}

}  // namespace skellan::ui
