#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "skellan/files/byte_source.h"
#include "skellan/files/file_error.h"

namespace skellan {

// A file that replaces its target all at once or not at all. The bytes go into a
// temporary file beside the target, which Commit flushes to the disk and renames over
// the target; until then the target stays as it was, and a file that is never committed
// is removed. A replaced target's permissions are kept.
class AtomicFile {
  public:
    // `action` names the work in errors: "write the report". A target that exists and is
    // not a regular file is refused.
    static std::variant<std::unique_ptr<AtomicFile>, FileError> Create(const std::string& target,
                                                                       const std::string& action);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False once anything could not be written; Commit then reports why.
    bool Write(std::string_view bytes);
    std::optional<FileError> Commit();

    enum class Placed { Committed, NameTaken, Failed };
    // Commits to `target`, a name in the same folder as the target the file was made for,
    // only when no file has that name by then, or when the file there is still
    // `replaceable`. On NameTaken the file stays uncommitted, ready for another name; on
    // Failed `error` says why and the file is gone.
    Placed CommitTo(const std::string& target, const std::optional<FileStamp>& replaceable,
                    std::optional<FileError>& error);

    const std::string& temporaryPath() const { return temporaryPath_; }

  private:
    AtomicFile(int descriptor, std::string target, std::string temporaryPath, std::string action,
               int slot);
    FileError Error(int errorNumber) const;
    std::optional<FileError> Flush();
    void Settle(const std::string& target);  // committed to `target`
    void Discard();

    int descriptor_;
    std::string target_;
    std::string temporaryPath_;
    std::string action_;
    std::optional<int> writeError_;
    bool flushed_ = false;  // the bytes are on the disk and the file is closed
    int slot_;              // in the table of files a signal handler removes
};

// Removes every temporary file of an AtomicFile not yet committed. Safe to call from a
// signal handler on any thread, which is what it is for: an interrupted program leaves
// nothing behind. The files it removed can no longer be committed.
void RemoveUncommittedFiles();

// Installs handlers for SIGINT and SIGTERM (and SIGHUP) that call RemoveUncommittedFiles
// and then end the program as the signal would have.
void RemoveUncommittedFilesOnInterrupt();

}  // namespace skellan
