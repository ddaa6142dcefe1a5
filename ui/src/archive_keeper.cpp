#include "skellan/ui/archive_keeper.h"

#include <QSettings>
#include <variant>

#include "skellan/archive/archive.h"
#include "skellan/archive/callsign.h"
#include "skellan/archive/server_address.h"

namespace skellan::ui {

ArchiveSettings ArchiveSettings::Load() {
    QSettings stored(QStringLiteral("Skellan"), QStringLiteral("Skellan"));
    ArchiveSettings settings;
    settings.enabled = stored.value(QStringLiteral("archive/enabled"), true).toBool();
    settings.target = stored.value(QStringLiteral("archive/target")).toString();
    settings.station =
        NormalizedCallsign(stored.value(QStringLiteral("archive/station")).toString());
    return settings;
}

void ArchiveSettings::Save() const {
    QSettings stored(QStringLiteral("Skellan"), QStringLiteral("Skellan"));
    stored.setValue(QStringLiteral("archive/enabled"), enabled);
    stored.setValue(QStringLiteral("archive/target"), WithoutPassword(target));
    stored.setValue(QStringLiteral("archive/station"), NormalizedCallsign(station));
}

std::string ArchiveSettings::ChosenTarget() const {
    return archive::ChooseArchive(target.toStdString());
}

QString WithoutPassword(const QString& target, bool* hadPassword) {
    return QString::fromStdString(
        archive::AddressWithoutPassword(target.toStdString(), hadPassword));
}

QString NormalizedCallsign(const QString& callsign) {
    return QString::fromStdString(archive::NormalizedCallsign(callsign.toStdString()));
}

ArchiveKeeper::ArchiveKeeper(QObject* parent) : QObject(parent) {
    worker_ = std::thread([this] { Work(); });
}

ArchiveKeeper::~ArchiveKeeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ArchiveKeeper::Configure(const ArchiveSettings& settings) {
    settings_ = settings;
    settings_.station = NormalizedCallsign(settings.station);
}

void ArchiveKeeper::Store(const std::string& path, const std::string& kind) {
    if (!settings_.enabled || path.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        for (const Job& job : waiting_) {
            if (job.path == path) {
                return;  // it will be read as it is when its turn comes
            }
        }
        waiting_.push_back(
            Job{path, kind, settings_.ChosenTarget(), settings_.station.toStdString()});
    }
    changed_.notify_all();
}

void ArchiveKeeper::WaitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void ArchiveKeeper::Work() {
    std::unique_ptr<archive::Archive> archive;
    std::string openTarget;
    std::string lastFailure;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;  // what waits is stored the next time its log is opened
            }
            job = waiting_.front();
            waiting_.pop_front();
            busy_ = true;
        }
        std::string failure;
        try {
            if (!archive || openTarget != job.target) {
                archive.reset();
                auto opened = archive::Archive::Open(job.target);
                if (auto* error = std::get_if<archive::ArchiveError>(&opened)) {
                    throw *error;
                }
                archive = std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
                openTarget = job.target;
            }
            if (archive->shared() && job.station.empty()) {
                failure = "Cannot store in the shared archive \"" + archive->name() +
                          "\": set your callsign in History > Archive Settings...";
            } else {
                archive::ImportOptions options;
                options.station = job.station;
                options.kind = job.kind;
                const archive::ImportResult result =
                    archive->ImportFile(job.path, options, [this](double) {
                        std::lock_guard lock(mutex_);
                        return !stopping_;
                    });
                if (result.status == archive::ImportResult::Status::Failed) {
                    failure = result.reason;
                } else if (result.status != archive::ImportResult::Status::Cancelled) {
                    emit stored(QString::fromStdString(job.path), result.samples);
                }
            }
        } catch (const archive::ArchiveError& error) {
            failure = archive::MessageWithoutPassword(error.what(), job.target);
            archive.reset();  // opened again next time, perhaps after the user mended it
        }
        // Said once, not at every line of a followed log.
        if (!failure.empty() && failure != lastFailure) {
            emit failed(QString::fromStdString(failure));
        }
        lastFailure = failure;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace skellan::ui
