#pragma once

#include <optional>
#include <string>
#include <vector>

#include "skellan/archive/archive.h"
#include "skellan/files/byte_source.h"
#include "skellan/files/output_file.h"

namespace skellan::archive {

// The files that importing `paths` reads: a file named is taken as it is; a folder is
// searched through, its subfolders too, for logs (.txt, .log) and recordings (.wav, .flac,
// .ogg, .oga), hidden files and folders passed by. Sorted, each once. Paths that cannot be
// read come back in `unreadable` with the reason.
std::vector<std::string> FilesToImport(
    const std::vector<std::string>& paths,
    std::vector<std::pair<std::string, std::string>>& unreadable);

// What an import of many sources did, for a summary.
struct ImportSummary {
    int newSources = 0;
    int alreadyKnown = 0;
    int failed = 0;
    int notLogs = 0;  // reports and the like, passed over
    std::int64_t samplesAdded = 0;
    std::vector<std::pair<std::string, std::string>> failures;  // path, reason
    bool cancelled = false;

    void Add(const ImportResult& result);
    // "3 sources: 2 new, 1 already known, 0 failed; 1,224 samples added"
    std::string Text() const;
};

// What the archive knows a source by: the SHA-256 of its bytes, in hexadecimal, read from
// where `source` stands to its end. Nothing when they cannot be read: Failure() says why.
std::optional<std::string> ContentHash(ByteSource& source);

// "2026-12-12", "2026-12-12 22:15", "2026-12-12T22:15:07Z" and the like, as UTC. A date
// alone is the start of its day, or with `endOfDay` its last second.
std::optional<UtcSeconds> ParseUtc(const std::string& text, bool endOfDay = false);

// The CSV of samples and the backup are Skellan's own files: an earlier one may be replaced,
// anything else at their name keeps its bytes and the new file takes a "-2" name.
OutputKind SamplesCsvKind();
OutputKind BackupKind();

// Writes WriteSamplesCsv's rows to `file` by that rule: where they went, or why not.
std::variant<OutputPlace, FileError> ExportSamplesCsv(Archive& archive, const Selection& selection,
                                                      const std::string& file,
                                                      const AskAboutTakenName& ask = {});

// The samples of a selection as CSV, the columns of the main window's export followed by
// the time's mark, the station and the source's content hash: one call of `write` a row.
// Returns false when `write` did.
bool WriteSamplesCsv(Archive& archive, const Selection& selection,
                     const std::function<bool(const std::string&)>& write);

}  // namespace skellan::archive
