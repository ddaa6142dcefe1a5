/*
 * Opens regular files for reading and stamps files by device, inode, size and modification time.
 * Open refuses anything that is not a regular file before reading and then clears non-blocking
 * mode. Reads retry when a signal interrupts them; on any other failure they record a FileError
 * and return 0, so a zero read can mean either the end or a failure. RegularFile owns its
 * descriptor and closes it when destroyed.
 */
#include "skellan/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace skellan {
namespace {

FileStamp StampOf(const struct stat& status) {
    // Modification time as nanoseconds since the epoch: 2 seconds and 5 nanoseconds give
    // 2000000005.
    return FileStamp{
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace

std::variant<std::unique_ptr<RegularFile>, FileError> RegularFile::Open(const std::string& path,
                                                                        const std::string& action) {
    // Non-blocking, so that opening a pipe with no writer returns at once; the type of what
    // was opened is checked before a single byte is read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return FileError{action, path, ReasonFor(errno)};
    }
    struct stat status {};
    // fstat checks what was actually opened through the descriptor, not whatever the path names by
    // now.
    if (::fstat(descriptor, &status) != 0) {
        const int errorNumber = errno;
        ::close(descriptor);
        return FileError{action, path, ReasonFor(errorNumber)};
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return FileError{action, path, kNotARegularFile};
    }
    // If F_GETFL fails, the descriptor stays non-blocking.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    return std::unique_ptr<RegularFile>(new RegularFile(descriptor, path, action));
}

RegularFile::RegularFile(int descriptor, std::string path, std::string action)
    : descriptor_(descriptor), path_(std::move(path)), action_(std::move(action)) {}

RegularFile::~RegularFile() {
    ::close(descriptor_);
}

void RegularFile::Fail(int errorNumber) {
    // An errno of 0 is reported as EIO, so the recorded failure always carries a real reason.
    failure_ = FileError{action_, path_, ReasonFor(errorNumber != 0 ? errorNumber : EIO)};
}

std::size_t RegularFile::Read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(descriptor_, into, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            Fail(errno);
            return 0;
        }
    }
}

std::size_t RegularFile::ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::pread(descriptor_, into, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            Fail(errno);
            return 0;
        }
    }
}

std::optional<FileStamp> StampOfPath(const std::string& path) {
    struct stat status {};
    // stat follows links, so this stamps the link's target.
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return StampOf(status);
}

// Stamps the open descriptor, so it describes the opened file even when the path now names
// another.
std::optional<FileStamp> RegularFile::Stamp() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        return std::nullopt;
    }
    return StampOf(status);
}

}  // namespace skellan
