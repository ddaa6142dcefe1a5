#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

    const std::string& temporaryPath() const { return temporaryPath_; }

  private:
    AtomicFile(int descriptor, std::string target, std::string temporaryPath, std::string action);
    FileError Error(int errorNumber) const;
    void Discard();

    int descriptor_;
    std::string target_;
    std::string temporaryPath_;
    std::string action_;
    std::optional<int> writeError_;
    int slot_;  // in the table of files a signal handler removes
};

// Removes every temporary file of an AtomicFile not yet committed. Safe to call from a
// signal handler, which is what it is for: an interrupted program leaves nothing behind.
void RemoveUncommittedFiles();

// Installs handlers for SIGINT and SIGTERM (and SIGHUP) that call RemoveUncommittedFiles
// and then end the program as the signal would have.
void RemoveUncommittedFilesOnInterrupt();

}  // namespace skellan
