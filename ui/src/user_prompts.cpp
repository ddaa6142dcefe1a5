#include "skellan/ui/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace skellan::ui {
namespace {

class DialogPrompts : public UserPrompts {
  public:
    QString ChooseLog(QWidget* parent) override {
        QFileDialog dialog(parent, QStringLiteral("Open"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")});
        dialog.selectNameFilter(QStringLiteral("Text Files (*.txt)"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        return dialog.selectedFiles().constFirst();
    }

    void ShowError(QWidget* parent, const QString& message) override {
        QMessageBox::warning(parent, QStringLiteral("Skellan"), message);
    }
};

}  // namespace

std::unique_ptr<UserPrompts> MakeDialogPrompts() {
    return std::make_unique<DialogPrompts>();
}

}  // namespace skellan::ui
