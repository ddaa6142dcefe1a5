#pragma once

#include <QString>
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
    virtual void ShowError(QWidget* parent, const QString& message) = 0;
    // Where to write the table of samples, starting from `suggested`; empty when the user
    // cancels.
    virtual QString ChooseExportFile(QWidget* parent, const QString& suggested);
    // Runs `work` away from the window's thread while a dialog shows its progress and
    // offers Cancel; returns once `work` has returned. `work` reports the fraction done
    // through the function it is given, which answers false once the user has cancelled.
    using ProgressReport = std::function<bool(double fraction)>;
    virtual void RunWithProgress(QWidget* parent, const QString& label,
                                 const std::function<void(const ProgressReport&)>& work);
    // An output's own name holds a file that is not Skellan's earlier output for the same
    // source (`place` says which, and the free name it would take instead): keep that
    // file and write under the free name, replace it, or write nothing. Without a dialog,
    // the file is kept.
    virtual TakenNameAnswer AskAboutTakenName(QWidget* parent, const OutputPlace& place);
    // What happened, when the user should know and nothing else shows it.
    virtual void ShowInformation(QWidget* parent, const QString& message);
};

// The Open dialog and a message box.
std::unique_ptr<UserPrompts> MakeDialogPrompts();

// The Open dialog as the Open command shows it, not yet shown.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent);

}  // namespace skellan::ui
