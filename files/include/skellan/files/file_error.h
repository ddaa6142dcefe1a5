#pragma once

#include <string>

namespace skellan {

// A file that could not be read or written, with the system's reason.
struct FileError {
    std::string action;  // what failed, e.g. "read the log"
    std::string path;
    std::string reason;

    // One line for a message box or stderr: Cannot read the log "/x/pass.txt": No such file or
    // directory
    std::string Message() const;
};

// The system's reason for an errno value.
std::string ReasonFor(int errorNumber);

}  // namespace skellan
