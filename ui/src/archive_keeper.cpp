/*
 * Keeps a queue of logs to import into an archive and works through it on one background thread,
 * so the window never waits on the database. ArchiveSettings loads and saves whether storing is
 * on, the archive's address and the station callsign through QSettings, taking any password out of
 * the address before it is kept. Store queues a job under the shared mutex and wakes the worker.
 * Work takes the jobs one at a time, keeps the opened archive between jobs, and emits stored or
 * failed while the keeper still exists. The destructor gives the worker a few seconds to finish,
 * then joins it or lets it run on detached; Shared is held by both, so it outlives whichever ends
 * first.
 */
#include "skellan/ui/archive_keeper.h"

#include <QSettings>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <variant>

#include "skellan/archive/archive.h"
#include "skellan/archive/callsign.h"
#include "skellan/archive/server_address.h"
#include "skellan/intake/import_file.h"

namespace skellan::ui {

// Storing is on unless the settings say otherwise. The callsign is normalized on reading as well
// as on writing, so the keeper gets one form of it whatever the stored text holds.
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
    // The address is written without its password, so none ends up in the settings file.
    stored.setValue(QStringLiteral("archive/target"), WithoutPassword(target));
    stored.setValue(QStringLiteral("archive/station"), NormalizedCallsign(station));
}

// Each job captures this result when it is queued, not when it runs.
std::string ArchiveSettings::ChosenTarget() const {
    return archive::ChooseArchive(target.toStdString());
}

// hadPassword is handed straight to archive::AddressWithoutPassword; the settings dialog reads it
// to warn the user.
QString WithoutPassword(const QString& target, bool* hadPassword) {
    return QString::fromStdString(
        archive::AddressWithoutPassword(target.toStdString(), hadPassword));
}

QString NormalizedCallsign(const QString& callsign) {
    return QString::fromStdString(archive::NormalizedCallsign(callsign.toStdString()));
}

// A busy database is recognized only by the wording of its message: any of these three phrases
// marks a failure worth trying again rather than reporting.
bool IsBusyArchive(const std::string& reason) {
    return reason.find("database is locked") != std::string::npos ||
           reason.find("database table is locked") != std::string::npos ||
           reason.find("is busy") != std::string::npos;
}

namespace {

using Clock = std::chrono::steady_clock;

// A busy archive: tried again after a short pause a few times, then after a longer one.
constexpr int kBusyTries = 4;
// With four tries there are three pauses of 250 ms between them, about 0.75 s, before the job is
// put back at the front of the queue to wait 10 s.
constexpr auto kBusyPause = std::chrono::milliseconds(250);
constexpr auto kBusyLater = std::chrono::seconds(10);
// How long a keeper that goes stores what waits.
constexpr auto kClosingTime = std::chrono::seconds(4);

}  // namespace

// State held through shared_ptr by both the keeper and its worker thread, so it outlives a keeper
// whose worker was detached. Its fields are read and written under mutex. changed wakes the worker
// on a new job or on stopping, and wakes the destructor and WaitUntilIdle when a job ends.
struct ArchiveKeeper::Shared {
    struct Job {
        std::string path, kind, target, station;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> waiting;
    // True from the moment a job leaves the queue until it is done, so WaitUntilIdle cannot return
    // in between.
    bool busy = false;
    bool stopping = false;
    // Set by the worker as it ends; the destructor waits on it to choose between join and detach.
    bool finished = false;
    bool keeperGone = false;  // signals may no longer be emitted
    Clock::time_point deadline;
    // Until this time the worker leaves a waiting queue alone. A default time_point lies in the
    // past, so jobs run at once until a busy archive first sets it.
    Clock::time_point nextTry;  // after a busy archive
    std::function<void(const std::string&)> beforeEachTry;

    // False until the destructor has set stopping, then true once the closing time has run out;
    // the import's progress callback and the pause between busy tries both read it.
    bool PastDeadline() const { return stopping && Clock::now() >= deadline; }
};

ArchiveKeeper::ArchiveKeeper(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    // The thread gets the shared state by value and a raw keeper pointer used only to emit
    // signals, which keeperGone guards.
    worker_ = std::thread(&ArchiveKeeper::Work, shared_, this);
}

ArchiveKeeper::~ArchiveKeeper() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->deadline = Clock::now() + kClosingTime;
    shared_->changed.notify_all();
    // A second more for the job in hand to notice the deadline and roll back.
    const bool finished = shared_->changed.wait_until(
        lock, shared_->deadline + std::chrono::seconds(1), [this] { return shared_->finished; });
    // Set under the same lock as the worker's tell, so no signal is emitted from a keeper being
    // destroyed. The wait above lasts at most kClosingTime plus one second, 5 s in all.
    shared_->keeperGone = true;
    lock.unlock();
    // Joining only when finished was seen keeps the destructor from hanging on a worker held up
    // inside the database.
    if (finished) {
        worker_.join();
    } else {
        worker_.detach();  // stuck in the database: it ends with the program
    }
}

// Applies to jobs queued after it: each job copies its target and station at the moment Store is
// called.
void ArchiveKeeper::Configure(const ArchiveSettings& settings) {
    settings_ = settings;
    settings_.station = NormalizedCallsign(settings.station);
}

// Nothing is queued while storing is off or without a path. A path already waiting is not queued
// twice, since the earlier job reads the file only when it runs and so sees the newest content.
void ArchiveKeeper::Store(const std::string& path, const std::string& kind) {
    if (!settings_.enabled || path.empty()) {
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        for (const Shared::Job& job : shared_->waiting) {
            if (job.path == path) {
                return;  // it will be read as it is when its turn comes
            }
        }
        shared_->waiting.push_back(
            Shared::Job{path, kind, settings_.ChosenTarget(), settings_.station.toStdString()});
    }
    shared_->changed.notify_all();
}

// Blocks until the queue is empty and no job is in hand, relying on the worker's notify_all after
// each job. A job held back by a busy archive is back in the queue, so this keeps waiting through
// the 10 s pause.
void ArchiveKeeper::WaitUntilIdle() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return shared_->waiting.empty() && !shared_->busy; });
}

// The hook is copied out when a job is taken, so a change applies from the next job on; within a
// job it runs before every try.
void ArchiveKeeper::SetBeforeEachTry(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock(shared_->mutex);
    shared_->beforeEachTry = std::move(hook);
}

// One pass per job: wait for a job whose time has come, try to store it, up to kBusyTries times
// while the archive is busy, then put it back or report how it went.
void ArchiveKeeper::Work(std::shared_ptr<Shared> shared, ArchiveKeeper* keeper) {
    std::unique_ptr<archive::Archive> archive;
    std::string openTarget;
    std::string lastFailure;
    // Signals only while the keeper is there to send them.
    const auto tell = [&](const auto& send) {
        std::lock_guard lock(shared->mutex);
        if (!shared->keeperGone) {
            send();
        }
    };
    for (;;) {
        Shared::Job job;
        std::function<void(const std::string&)> beforeEachTry;
        {
            std::unique_lock lock(shared->mutex);
            const auto ready = [&] {
                return shared->stopping ||
                       (!shared->waiting.empty() && Clock::now() >= shared->nextTry);
            };
            // Sleeps with no timeout while nothing waits, and until nextTry while a held-back job
            // waits; stopping ends the wait at once.
            while (!ready()) {
                if (shared->waiting.empty()) {
                    shared->changed.wait(lock);
                } else {
                    shared->changed.wait_until(lock, shared->nextTry);
                }
            }
            // While stopping, jobs are still taken until the queue is empty or the closing time
            // has passed; then the worker marks itself finished, wakes the destructor and ends.
            if (shared->waiting.empty() || shared->PastDeadline()) {
                // What waits is stored the next time its log is opened.
                shared->finished = shared->stopping;
                if (shared->finished) {
                    shared->changed.notify_all();
                    return;
                }
                continue;
            }
            job = shared->waiting.front();
            shared->waiting.pop_front();
            shared->busy = true;
            beforeEachTry = shared->beforeEachTry;
        }
        std::string failure;
        bool archiveBusy = false;
        // failure and archiveBusy are cleared at each try, so only the last try's outcome decides
        // what happens to the job.
        for (int tries = 1;; ++tries) {
            failure.clear();
            archiveBusy = false;
            try {
                if (beforeEachTry) {
                    beforeEachTry(job.path);
                }
                // The open archive is reused across jobs and opened again only when a job names
                // another target or a failure dropped it.
                if (!archive || openTarget != job.target) {
                    archive.reset();
                    auto opened = archive::Archive::Open(job.target);
                    if (auto* error = std::get_if<archive::ArchiveError>(&opened)) {
                        throw *error;
                    }
                    archive = std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
                    openTarget = job.target;
                }
                // A shared archive needs the station the job took from the settings when queued;
                // without it the job fails with a message that names the menu to set it.
                if (archive->shared() && job.station.empty()) {
                    failure = "Cannot store in the shared archive \"" + archive->name() +
                              "\": set your callsign in History > Archive Settings...";
                } else {
                    archive::ImportOptions options;
                    options.station = job.station;
                    options.kind = job.kind;
                    // The progress callback ignores the fraction and answers false once the
                    // closing time is past. A Cancelled result emits nothing and leaves failure
                    // empty.
                    const archive::ImportResult result =
                        intake::ImportFile(*archive, job.path, options, [&shared](double) {
                            std::lock_guard lock(shared->mutex);
                            return !shared->PastDeadline();
                        });
                    if (result.status == archive::ImportResult::Status::Failed) {
                        failure = result.reason;
                    } else if (result.status != archive::ImportResult::Status::Cancelled) {
                        tell([&] {
                            emit keeper->stored(QString::fromStdString(job.path), result.samples);
                        });
                    }
                }
            } catch (const archive::ArchiveError& error) {
                // Only an ArchiveError can mark the archive busy; its message has the target's
                // password removed before it can reach the user.
                archiveBusy = IsBusyArchive(error.reason());
                failure = archive::MessageWithoutPassword(error.what(), job.target);
                archive.reset();  // opened again next time, perhaps after the user mended it
            } catch (const std::exception& error) {
                failure = "Cannot store \"" + job.path + "\" in the archive: " + error.what();
                archive.reset();
            } catch (...) {
                failure = "Cannot store \"" + job.path + "\" in the archive: unknown error";
                archive.reset();
            }
            // Leaves the loop when the failure is not a busy archive, after the fourth try, or
            // when the closing time passes during the 250 ms pause: wait_for returns the
            // predicate's value, which is true only for the deadline.
            std::unique_lock lock(shared->mutex);
            if (!archiveBusy || tries == kBusyTries ||
                shared->changed.wait_for(lock, kBusyPause,
                                         [&] { return shared->PastDeadline(); })) {
                break;
            }
        }
        if (archiveBusy) {
            // Kept for later, ahead of the rest; a newer handing over of it already waits.
            std::lock_guard lock(shared->mutex);
            const bool waits =
                std::any_of(shared->waiting.begin(), shared->waiting.end(),
                            [&](const Shared::Job& other) { return other.path == job.path; });
            if (!waits) {
                shared->waiting.push_front(job);
            }
            shared->nextTry = Clock::now() + kBusyLater;
        } else {
            // Said once, not at every line of a followed log.
            if (!failure.empty() && failure != lastFailure) {
                tell([&] { emit keeper->failed(QString::fromStdString(failure)); });
            }
            // A success sets lastFailure to empty, so a failure seen before is reported again once
            // a success has come between.
            lastFailure = failure;
        }
        {
            std::lock_guard lock(shared->mutex);
            // Cleared after every job, put back or not, and everyone woken, so WaitUntilIdle and
            // the destructor see the change.
            shared->busy = false;
        }
        shared->changed.notify_all();
    }
}

}  // namespace skellan::ui
