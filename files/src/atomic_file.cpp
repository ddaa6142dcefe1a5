#include "skellan/files/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <utility>

#include "skellan/files/regular_file.h"

namespace skellan {
namespace {

// Paths of the temporary files not yet committed, for a signal handler to remove. A slot
// is cleared before its string is freed.
constexpr int kSlots = 8;
std::array<std::atomic<const char*>, kSlots> gUncommitted{};

int Register(const std::string& path) {
    for (int i = 0; i < kSlots; ++i) {
        const char* expected = nullptr;
        if (gUncommitted[i].compare_exchange_strong(expected, path.c_str())) {
            return i;
        }
    }
    return -1;  // more files at once than slots: only the signal cleanup misses them
}

void Unregister(int slot) {
    if (slot >= 0) {
        gUncommitted[slot].store(nullptr);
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
        const int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return FileError{action, target, ReasonFor(errno)};
        }
        if (replaces) {
            ::fchmod(descriptor, existing.st_mode & 07777);
        }
        return std::unique_ptr<AtomicFile>(new AtomicFile(descriptor, target, temporary, action));
    }
    return FileError{action, target, ReasonFor(EEXIST)};
}

AtomicFile::AtomicFile(int descriptor, std::string target, std::string temporaryPath,
                       std::string action)
    : descriptor_(descriptor),
      target_(std::move(target)),
      temporaryPath_(std::move(temporaryPath)),
      action_(std::move(action)),
      slot_(Register(temporaryPath_)) {}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
        ::unlink(temporaryPath_.c_str());
    }
    Unregister(slot_);
    slot_ = -1;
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

std::optional<FileError> AtomicFile::Commit() {
    if (descriptor_ < 0) {
        return Error(EBADF);
    }
    const SignalsHeldBack held;
    std::optional<FileError> error;
    if (writeError_) {
        error = Error(*writeError_);
    } else if (::fsync(descriptor_) != 0) {
        error = Error(errno);
    } else if (::close(std::exchange(descriptor_, -1)) != 0) {
        error = Error(errno);
    } else if (::rename(temporaryPath_.c_str(), target_.c_str()) != 0) {
        error = Error(errno);
    }
    if (error) {
        if (descriptor_ < 0) {
            ::unlink(temporaryPath_.c_str());
        }
        Discard();
        return error;
    }
    Unregister(slot_);
    slot_ = -1;
    SyncFolder(FolderOf(target_));
    return std::nullopt;
}

void RemoveUncommittedFiles() {
    for (auto& slot : gUncommitted) {
        if (const char* path = slot.load()) {
            ::unlink(path);
        }
    }
}

void RemoveUncommittedFilesOnInterrupt() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signalNumber, RemoveAndReraise);
    }
}

}  // namespace skellan
