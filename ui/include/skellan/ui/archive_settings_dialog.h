#pragma once

#include <QDialog>

#include "skellan/ui/archive_keeper.h"

class QCheckBox;
class QLineEdit;

namespace skellan::ui {

// History > Archive Settings...: whether decoded logs are stored, where (a file, or a
// shared archive on a PostgreSQL server), and the station's callsign.
class ArchiveSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    ArchiveSettingsDialog(const ArchiveSettings& settings, QWidget* parent = nullptr);
    // As the user left them, any password taken out of the address.
    ArchiveSettings settings() const;

    void accept() override;

  private:
    QCheckBox* enabled_;
    QLineEdit* target_;
    QLineEdit* station_;
};

}  // namespace skellan::ui
