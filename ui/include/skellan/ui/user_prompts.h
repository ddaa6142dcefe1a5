#pragma once

#include <QString>
#include <QStringList>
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
    // Asks a question whose answers are the captions of its buttons: the first is the
    // default, the last the one that changes nothing (Escape). Returns the index of the
    // answer, or -1 when the question is closed unanswered.
    virtual int Ask(QWidget* parent, const QString& title, const QString& question,
                    const QStringList& answers);
    // Runs `work` away from the window's thread while a dialog shows its progress and
    // offers Cancel; returns once `work` has returned. `work` reports the fraction done
    // through the function it is given, which answers false once the user has cancelled.
    using ProgressReport = std::function<bool(double fraction)>;
    virtual void RunWithProgress(QWidget* parent, const QString& label,
                                 const std::function<void(const ProgressReport&)>& work);
};

// The Open dialog and a message box.
std::unique_ptr<UserPrompts> MakeDialogPrompts();

// The Open dialog as the Open command shows it, not yet shown.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent);

}  // namespace skellan::ui
