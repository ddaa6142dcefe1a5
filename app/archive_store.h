#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skellan/archive/archive.h"

namespace skellan::cli {

// What skellan-report exits with when its report is written but the archive did not store
// the logs.
inline constexpr int kNotStored = 3;

struct LogToStore {
    std::string path;
    std::string kind;      // as ImportOptions has it; empty: as its content tells
    bool growing = false;  // still written to: a change while it is read is no failure
};

// Stores what skellan-report decoded in the archive, each sample once however often it
// comes. The archive is opened at the first store and kept open.
class ArchiveStore {
  public:
    // `option` is --archive's value, or empty for the archive chosen by default.
    ArchiveStore(bool enabled, std::string option);
    ArchiveStore(const ArchiveStore&) = delete;
    ArchiveStore& operator=(const ArchiveStore&) = delete;

    enum class Result {
        Stored,
        NotYet,       // a growing log changed while it was read: a later try stores it
        Failed,       // reason() says why
        Interrupted,  // cancelled whole, or given up waiting for the archive
    };
    // Stops as soon as `interrupted` says so.
    Result Store(const LogToStore& log, const std::function<bool()>& interrupted);
    // Why the last store failed, without any password.
    const std::string& reason() const { return reason_; }
    // Whether the archive itself cannot be used: no later store would do better.
    bool unusable() const { return unusable_; }

    // Stores each log in turn, a growing one tried again while it changes, and says on
    // stderr why and how to store later what it did not: 0, kNotStored or kInterrupted.
    int StoreAll(const std::vector<LogToStore>& logs, const std::function<bool()>& interrupted);

    // One line on stderr: `why` and the command that stores `logs` later.
    void TellNotStored(const std::string& why, const std::vector<std::string>& logs) const;
    void TellInterrupted(const std::vector<std::string>& logs) const;

  private:
    Result Fail(const std::string& message, bool archiveAtFault);
    bool Open();

    bool enabled_;
    std::string option_;
    std::unique_ptr<skellan::archive::Archive> archive_;
    std::function<bool()> interrupted_;  // of the store under way
    bool toldWaiting_ = false;
    bool unusable_ = false;
    std::string reason_;
};

}  // namespace skellan::cli
