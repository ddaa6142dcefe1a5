#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace skellan::archive {
class Archive;
}

namespace skellan::ui {

// Where the window keeps what it decodes, as the user set it (History > Archive
// Settings...): on or off, the archive file or server, and the station's callsign. A
// password is never kept: it comes from ~/.pgpass or $PGPASSWORD.
struct ArchiveSettings {
    bool enabled = true;
    QString target;   // empty: the default file in the user's data folder
    QString station;  // the callsign

    static ArchiveSettings Load();
    void Save() const;
    // The archive to open: the target, else $SKELLAN_ARCHIVE, else the default file.
    std::string ChosenTarget() const;
};

// The target with any password taken out of it, and whether there was one.
QString WithoutPassword(const QString& target, bool* hadPassword = nullptr);
// The callsign as the archive keeps it: trimmed, in capitals.
QString NormalizedCallsign(const QString& callsign);

// Stores decoded logs in the archive on a thread of its own, so the window never waits for
// it. A log handed over again while it waits is stored once; a log stored again adds only
// what is new in it.
class ArchiveKeeper : public QObject {
    Q_OBJECT

  public:
    explicit ArchiveKeeper(QObject* parent = nullptr);
    ~ArchiveKeeper() override;

    void Configure(const ArchiveSettings& settings);
    const ArchiveSettings& settings() const { return settings_; }
    // `kind`: "followed log", "listening", or empty to tell by the content.
    void Store(const std::string& path, const std::string& kind = {});
    // For tests and for closing: returns once nothing waits or is being stored.
    void WaitUntilIdle();

  signals:
    // From the keeper's thread, delivered queued.
    void failed(const QString& message);
    void stored(const QString& path, qlonglong samples);

  private:
    void Work();

    ArchiveSettings settings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Job {
        std::string path, kind, target, station;
    };
    std::deque<Job> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace skellan::ui
