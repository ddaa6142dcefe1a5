#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "skellan/files/atomic_file.h"
#include "skellan/files/byte_source.h"
#include "skellan/files/file_error.h"

namespace skellan {

// What an existing file is to the output about to be written.
enum class Ownership {
    NotSkellans,    // the user's, or anything else: never replaced unasked
    AnotherSource,  // Skellan's own output, but of another log or recording
    ThisSource,     // Skellan's own earlier output for the same source: may be replaced
};

// A kind of file that Skellan writes, and how to know its own.
struct OutputKind {
    std::string action;         // names the work in errors: "write the report"
    std::string anotherSource;  // what AnotherSource output is: "the report of another log"
    // Given the path of an existing regular file; reads as much of it as it needs.
    std::function<Ownership(const std::string& path)> ownership;
};

// Where an output goes: its natural name when that is free or holds Skellan's own earlier
// output for the same source; otherwise the first name by the "-2" rule that is.
struct OutputPlace {
    std::string natural;
    std::string path;  // empty when the user cancelled
    // Why the output is not at its natural name: NotSkellans or AnotherSource.
    Ownership naturalHolds = Ownership::ThisSource;
    std::string anotherSource;  // from the kind, for Note()
    // What is at `path` and may be replaced, as it was when it was looked at; nothing when
    // `path` was free.
    std::optional<FileStamp> replaceable;

    bool cancelled() const { return path.empty(); }
    bool movedAside() const { return !path.empty() && path != natural; }
    // Why the natural name was not taken: "pass.tlm is the report of another log",
    // "rec.wav.txt exists and is not Skellan's".
    std::string Reason() const;
    // What happened, for the user, when the output is not at its natural name:
    // "wrote rec.wav-2.txt: rec.wav.txt exists and is not Skellan's". Empty otherwise.
    std::string Note() const;
};

// "pass.tlm" and 2 give "pass-2.tlm", "rec.wav.txt" gives "rec.wav-2.txt", a name without
// an extension gets "-2" at its end. Only the file name changes, never its folder.
std::string NumberedName(const std::string& path, int number);

// What the user says when the natural name holds a file that is not this source's output.
enum class TakenNameAnswer { WriteElsewhere, Replace, Cancel };
// Told the place found (moved aside from its natural name); without it, the output is
// written elsewhere.
using AskAboutTakenName = std::function<TakenNameAnswer(const OutputPlace&)>;

// Looks at the natural name, then at "-2", "-3", ... up to "-99". A file that is not
// regular (a folder, a pipe) is never Skellan's.
std::variant<OutputPlace, FileError> FindOutputPlace(const std::string& natural,
                                                     const OutputKind& kind,
                                                     const AskAboutTakenName& ask = {});

// An output written to a temporary file beside its place and committed there as AtomicFile
// does. A name that a file took between the look and the commit is never replaced: the
// output then goes to the next place that the rule gives.
class OutputFile {
  public:
    // `place` comes from FindOutputPlace and is not cancelled.
    static std::variant<std::unique_ptr<OutputFile>, FileError> Create(OutputPlace place,
                                                                       OutputKind kind);
    bool Write(std::string_view bytes) { return file_->Write(bytes); }
    // For writers that fill the temporary file by other means, such as a database's copy.
    const std::string& temporaryPath() const { return file_->temporaryPath(); }
    std::optional<FileError> Commit();
    // Where the file went, once committed.
    const OutputPlace& place() const { return place_; }

  private:
    OutputFile(std::unique_ptr<AtomicFile> file, OutputPlace place, OutputKind kind);

    std::unique_ptr<AtomicFile> file_;
    OutputPlace place_;
    OutputKind kind_;
};

// Finds the place, writes `bytes` there and commits them: where they went (a cancelled
// place when the user cancelled), or why they could not be written.
std::variant<OutputPlace, FileError> WriteOutput(const std::string& natural, const OutputKind& kind,
                                                 std::string_view bytes,
                                                 const AskAboutTakenName& ask = {});

}  // namespace skellan
