#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "skellan/files/output_file.h"

class QFileDialog;
class QWidget;

namespace skellan::ui {

// What the main window asks of the user. Tests put in their own, so that no modal
// dialog ever waits for a click.
class UserPrompts {
  public:
    virtual ~UserPrompts() = default;
    // The full path of the chosen log, or an empty string when the user cancels.
    virtual QString ChooseLog(QWidget* parent) = 0;
    // The same for File > Follow...
    virtual QString ChooseLogToFollow(QWidget* parent) { return ChooseLog(parent); }
    // A folder, starting from `folder`; empty when the user cancels.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& folder);
    virtual void ShowError(QWidget* parent, const QString& message) = 0;
    // Where to write the table of samples, starting from `suggested`; empty when the user
    // cancels.
    virtual QString ChooseExportFile(QWidget* parent, const QString& suggested);
    // Asks a question whose answers are the captions of its buttons: the first is the
    // default, the last the one that changes nothing (Escape). Returns the index of the
    // answer, or -1 when the question is closed unanswered.
    virtual int Ask(QWidget* parent, const QString& title, const QString& question,
                    const QStringList& answers);
    // Runs `work` away from the window's thread while a dialog shows its progress and
    // offers Cancel; returns once `work` has returned. `work` reports the fraction done
    // through the function it is given, which answers false once the user has cancelled.
    // An exception that `work` throws is thrown again here, in the caller's thread.
    using ProgressReport = std::function<bool(double fraction)>;
    // What a long piece of work did, such as an import; by default as ShowError shows it.
    virtual void ShowSummary(QWidget* parent, const QString& message);
    // `title` says what the work is, `label` what it works on.
    virtual void RunWithProgress(QWidget* parent, const QString& title, const QString& label,
                                 const std::function<void(const ProgressReport&)>& work);
    // An output's own name holds a file that is not Skellan's earlier output for the same
    // source (`place` says which, and the free name it would take instead): keep that
    // file and write under the free name, replace it, or write nothing. Asked through Ask;
    // a question closed unanswered writes nothing.
    virtual TakenNameAnswer AskAboutTakenName(QWidget* parent, const OutputPlace& place);
    // What happened, when the user should know and nothing else shows it; through Ask.
    virtual void ShowInformation(QWidget* parent, const QString& message);
};

// The Open dialog and a message box.
std::unique_ptr<UserPrompts> MakeDialogPrompts();

enum class LogDialog { kOpen, kFollow };

// The file dialog of Open or Follow, not yet shown. It starts in the folder and with the
// filter of the last file chosen in either, where there was one.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, LogDialog purpose = LogDialog::kOpen);
// Remembers the folder and the filter of a dialog whose file was chosen, for the next one.
void RememberOpenDialog(const QFileDialog& dialog);

// Export's file dialog, not yet shown, at `suggested`.
std::unique_ptr<QFileDialog> MakeExportDialog(QWidget* parent, const QString& suggested);

// A dialog that chooses a folder, starting in `folder` or, while that does not exist yet,
// in the nearest folder above it that does.
std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& title,
                                              const QString& folder);
QString NearestExistingFolder(const QString& folder);

}  // namespace skellan::ui
