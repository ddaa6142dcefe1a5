#pragma once

#include <memory>
#include <string>
#include <variant>

#include "skellan/files/byte_source.h"

namespace skellan {

// A regular file open for reading. Anything else (a pipe, a device, a folder) is refused
// at once: a pipe would block the program for good and a device may never end.
class RegularFile : public ByteSource {
  public:
    // `action` names what the file is read for in an error: "read the log".
    static std::variant<std::unique_ptr<RegularFile>, FileError> Open(const std::string& path,
                                                                      const std::string& action);
    ~RegularFile() override;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::size_t Read(char* into, std::size_t size) override;
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override;
    const std::optional<FileError>& Failure() const override { return failure_; }
    std::optional<FileStamp> Stamp() const override;

    const std::string& path() const { return path_; }

  private:
    RegularFile(int descriptor, std::string path, std::string action);
    void Fail(int errorNumber);

    int descriptor_;
    std::string path_;
    std::string action_;
    std::optional<FileError> failure_;
};

inline constexpr const char* kNotARegularFile = "not a regular file";

// The stamp of what `path` names now (symbolic links followed); nothing when it names
// nothing that can be looked at.
std::optional<FileStamp> StampOfPath(const std::string& path);

}  // namespace skellan
