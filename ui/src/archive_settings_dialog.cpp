/*
 * Shows a form for ArchiveSettings: a check box for storing, the archive's address and the station
 * callsign. settings() reads the fields back with the address trimmed and its password removed,
 * and the callsign normalized. accept first checks whether the typed address held a password,
 * tells the user it will not be kept and strips it from the field before the dialog closes, so
 * what the user sees matches what settings() returns.
 */
#include "skellan/ui/archive_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "skellan/archive/archive.h"

namespace skellan::ui {

ArchiveSettingsDialog::ArchiveSettingsDialog(const ArchiveSettings& settings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ArchiveSettings"));
    setWindowTitle(QStringLiteral("Archive Settings"));
    enabled_ = new QCheckBox(QStringLiteral("Keep every decoded sample in the archive"), this);
    enabled_->setChecked(settings.enabled);
    target_ = new QLineEdit(settings.target, this);
    target_->setObjectName(QStringLiteral("ArchiveTarget"));
    // The placeholder shows the archive path used by default while the field is empty.
    target_->setPlaceholderText(QString::fromStdString(archive::DefaultArchivePath()));
    target_->setMinimumWidth(420);
    station_ = new QLineEdit(settings.station, this);
    station_->setObjectName(QStringLiteral("ArchiveStation"));
    station_->setPlaceholderText(QStringLiteral("your callsign"));
    auto* hint =
        new QLabel(QStringLiteral("An archive file, or a shared archive on a PostgreSQL server: "
                                  "postgresql://host/database. Keep its password in ~/.pgpass; "
                                  "Skellan does not store passwords."),
                   this);
    hint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(enabled_);
    form->addRow(QStringLiteral("Archive:"), target_);
    form->addRow(QString(), hint);
    form->addRow(QStringLiteral("Station:"), station_);
    form->addRow(buttons);
}

// Built from the fields as they stand, so it is meant to be read after accept; the address is
// trimmed before its password is dropped, as in accept.
ArchiveSettings ArchiveSettingsDialog::settings() const {
    ArchiveSettings settings;
    settings.enabled = enabled_->isChecked();
    settings.target = WithoutPassword(target_->text().trimmed());
    settings.station = NormalizedCallsign(station_->text());
    return settings;
}

// WithoutPassword is called here only for its flag. The field is rewritten with the stripped
// address before closing, so the user sees the address that will be stored.
void ArchiveSettingsDialog::accept() {
    bool hadPassword = false;
    WithoutPassword(target_->text().trimmed(), &hadPassword);
    if (hadPassword) {
        QMessageBox::information(
            this, QStringLiteral("Skellan"),
            QStringLiteral("The password is not kept. Put it into ~/.pgpass (one line: "
                           "host:port:database:user:password, readable by you alone) or "
                           "set PGPASSWORD."));
        target_->setText(WithoutPassword(target_->text().trimmed()));
    }
    QDialog::accept();
}

}  // namespace skellan::ui
