#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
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

// Whether the archive failed only for being in use by another program for now: SQLite's
// "database is locked", a server that "is busy". Tried again later, not told as a failure.
bool IsBusyArchive(const std::string& reason);

// Stores decoded logs in the archive on a thread of its own, so the window never waits for
// it. A log handed over again while it waits is stored once; a log stored again adds only
// what is new in it. A busy archive is tried again a few times, then later, without a word.
// When the keeper goes, it stores what waits for a few seconds at most; what is left then
// is stored the next time its log is opened.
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
    // Called on the keeper's thread before each try at storing a log; it may throw as the
    // archive does. For tests of what the keeper makes of a busy or broken archive.
    void SetBeforeEachTry(std::function<void(const std::string& path)> hook);

  signals:
    // From the keeper's thread, delivered queued.
    void failed(const QString& message);
    void stored(const QString& path, qlonglong samples);

  private:
    struct Shared;
    static void Work(std::shared_ptr<Shared> shared, ArchiveKeeper* keeper);

    ArchiveSettings settings_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace skellan::ui
