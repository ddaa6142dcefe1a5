#pragma once

#include <QString>
#include <functional>
#include <memory>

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
    // The folder whose logs and recordings File > Import into archive... stores; empty
    // when the user cancels.
    virtual QString ChooseImportFolder(QWidget* parent);
    // What a long piece of work did, such as an import; by default as ShowError shows it.
    virtual void ShowSummary(QWidget* parent, const QString& message);
    virtual void RunWithProgress(QWidget* parent, const QString& label,
                                 const std::function<void(const ProgressReport&)>& work);
};

// The Open dialog and a message box.
std::unique_ptr<UserPrompts> MakeDialogPrompts();

// The Open dialog as the Open command shows it, not yet shown.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent);

}  // namespace skellan::ui
