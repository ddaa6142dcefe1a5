#include "skellan/files/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "skellan/files/regular_file.h"
#include "skellan/files/rename_without_replacing.h"

namespace skellan {
namespace {

// The temporary files not yet committed, for a signal handler to remove, on whatever
// thread it runs. Each slot owns a copy of its path in static storage, so that the handler
// never reads memory that another thread frees. A slot is taken before its file is
// created and given back only after the file is renamed or removed; the handler waits for
// a creation under way to end, and once the program is ending no file is created: a
// signal at any moment leaves no temporary file behind.
enum SlotState : int {
    kFree,
    kCreating,  // the path is being written, or the file being created
    kArmed,     // the file may be there: the handler removes it
    kRemoving,  // the handler is at work on it
    kRemoved,   // the handler removed it; the owner gives the slot back
};

struct UncommittedSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

constexpr int kSlots = 8;
// What a database written into a file keeps beside it while it is open.
constexpr const char* kJournals[] = {"-journal", "-wal", "-shm"};
constexpr std::size_t kLongestJournal = sizeof "-journal";
std::array<UncommittedSlot, kSlots> gUncommitted;
std::atomic<bool> gEnding{false};  // a signal is ending the program

// A slot for `path`, or -1 when every slot is taken or the path is too long to copy, and
// then only the signal cleanup misses the file.
int Reserve(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (gUncommitted[i].state.compare_exchange_strong(expected, kCreating)) {
            std::memcpy(gUncommitted[i].path, path.c_str(), path.size() + 1);
            return i;
        }
    }
    return -1;
}

void Arm(int slot) {
    if (slot >= 0) {
        gUncommitted[slot].state.store(kArmed);
    }
}

void Release(int slot) {
    if (slot < 0) {
        return;
    }
    std::atomic<int>& state = gUncommitted[slot].state;
    for (;;) {
        int seen = state.load();
        if (seen == kRemoving) {
            continue;  // a handler on another thread is removing the file, briefly
        }
        if (state.compare_exchange_strong(seen, kFree)) {
            return;
        }
    }
}

// Waits, a second at most, for a file being created to be armed or given up.
void AwaitCreation(const UncommittedSlot& slot) {
    for (int i = 0; i < 1000 && slot.state.load() == kCreating; ++i) {
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}

std::string FolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// A short name, whatever the target's: a long target name must not push the temporary
// name past the file system's limit.
std::string TemporaryName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string name = ".skellan-";
    for (int i = 0; i < 8; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    return name + ".tmp";
}

// A temporary file of ours that no running program holds: what a program killed before it
// could remove it left behind. Every writer holds a lock on its own as long as it lives;
// a file written in the last minute is let be, as its writer may not have taken it yet.
void RemoveAbandonedTemporaryFiles(const std::string& folder, const std::string& own) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(".skellan-", 0) != 0 || name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0 || entry->path().string() == own) {
            continue;
        }
        struct stat status {};
        const std::string path = entry->path().string();
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_mtime > ::time(nullptr) - 60) {
            continue;
        }
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0) {
            continue;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.c_str());
            for (const char* suffix : kJournals) {
                ::unlink((path + suffix).c_str());
            }
        }
        ::close(descriptor);
    }
}

void SyncFolder(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);  // some file systems cannot sync a folder; the rename stands
        ::close(descriptor);
    }
}

// Holds back the signals that remove temporary files, so that a file is never created or
// renamed without the table knowing.
class SignalsHeldBack {
  public:
    SignalsHeldBack() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&held, signalNumber);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

  private:
    sigset_t previous_;
};

extern "C" void RemoveAndReraise(int signalNumber) {
    gEnding.store(true);
    RemoveUncommittedFiles();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

}  // namespace

std::variant<std::unique_ptr<AtomicFile>, FileError> AtomicFile::Create(const std::string& target,
                                                                        const std::string& action) {
    struct stat existing {};
    const bool replaces = ::stat(target.c_str(), &existing) == 0;
    if (replaces && !S_ISREG(existing.st_mode)) {
        return FileError{action, target, kNotARegularFile};
    }
    const std::string folder = FolderOf(target);
    const SignalsHeldBack held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = folder + "/" + TemporaryName();
        const int slot = Reserve(temporary);
        if (gEnding.load()) {
            Release(slot);
            return FileError{action, target, "the program is ending"};
        }
        const int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor < 0) {
            const int errorNumber = errno;
            Release(slot);
            if (errorNumber == EEXIST) {
                continue;
            }
            return FileError{action, target, ReasonFor(errorNumber)};
        }
        Arm(slot);
        ::flock(descriptor, LOCK_EX | LOCK_NB);  // ours as long as this program lives
        if (replaces) {
            ::fchmod(descriptor, existing.st_mode & 07777);
        }
        RemoveAbandonedTemporaryFiles(folder, temporary);
        return std::unique_ptr<AtomicFile>(
            new AtomicFile(descriptor, target, temporary, action, slot));
    }
    return FileError{action, target, ReasonFor(EEXIST)};
}

AtomicFile::AtomicFile(int descriptor, std::string target, std::string temporaryPath,
                       std::string action, int slot)
    : descriptor_(descriptor),
      target_(std::move(target)),
      temporaryPath_(std::move(temporaryPath)),
      action_(std::move(action)),
      slot_(slot) {}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
    flushed_ = false;
    Release(std::exchange(slot_, -1));
}

FileError AtomicFile::Error(int errorNumber) const {
    return FileError{action_, target_, ReasonFor(errorNumber != 0 ? errorNumber : EIO)};
}

bool AtomicFile::Write(std::string_view bytes) {
    while (!writeError_ && !bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno != EINTR) {
                writeError_ = errno;
            }
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return !writeError_;
}

// Flushes the bytes to the disk and closes the file, once; a failure discards it.
std::optional<FileError> AtomicFile::Flush() {
    if (flushed_) {
        return std::nullopt;
    }
    std::optional<FileError> error;
    if (descriptor_ < 0) {
        error = Error(EBADF);
    } else if (writeError_) {
        error = Error(*writeError_);
    } else if (::fsync(descriptor_) != 0) {
        error = Error(errno);
    } else if (::close(std::exchange(descriptor_, -1)) != 0) {
        error = Error(errno);
    }
    if (error) {
        Discard();
        return error;
    }
    flushed_ = true;
    return std::nullopt;
}

void AtomicFile::Settle(const std::string& target) {
    target_ = target;
    flushed_ = false;
    temporaryPath_.clear();
    Release(std::exchange(slot_, -1));
    SyncFolder(FolderOf(target_));
}

std::optional<FileError> AtomicFile::Commit() {
    const SignalsHeldBack held;
    if (auto error = Flush()) {
        return error;
    }
    if (::rename(temporaryPath_.c_str(), target_.c_str()) != 0) {
        const FileError error = Error(errno);
        Discard();
        return error;
    }
    Settle(target_);
    return std::nullopt;
}

AtomicFile::Placed AtomicFile::CommitTo(const std::string& target,
                                        const std::optional<FileStamp>& replaceable,
                                        std::optional<FileError>& error) {
    const SignalsHeldBack held;
    if ((error = Flush())) {
        return Placed::Failed;
    }
    int failure = 0;
    if (replaceable) {
        if (StampOfPath(target) != replaceable) {
            return Placed::NameTaken;  // changed since it was found to be replaceable
        }
        failure = ::rename(temporaryPath_.c_str(), target.c_str()) == 0 ? 0 : errno;
    } else {
        failure = RenameWithoutReplacing(temporaryPath_, target);
        if (failure == EEXIST) {
            return Placed::NameTaken;
        }
    }
    if (failure != 0) {
        error = FileError{action_, target, ReasonFor(failure)};
        Discard();
        return Placed::Failed;
    }
    Settle(target);
    return Placed::Committed;
}

void RemoveUncommittedFiles() {
    for (UncommittedSlot& slot : gUncommitted) {
        AwaitCreation(slot);
        int expected = kArmed;
        if (slot.state.compare_exchange_strong(expected, kRemoving)) {
            ::unlink(slot.path);
            // A database written into the file, as a backup is, keeps its journals beside it.
            char journal[PATH_MAX + kLongestJournal];
            const std::size_t length = std::strlen(slot.path);
            std::memcpy(journal, slot.path, length);
            for (const char* suffix : kJournals) {
                std::memcpy(journal + length, suffix, std::strlen(suffix) + 1);
                ::unlink(journal);
            }
            slot.state.store(kRemoved);
        }
    }
}

void RemoveUncommittedFilesOnInterrupt() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signalNumber, RemoveAndReraise);
    }
}

}  // namespace skellan
