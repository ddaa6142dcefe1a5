#pragma once

#include <optional>
#include <string>

#include "skellan/archive/archive.h"
#include "skellan/files/byte_source.h"
#include "skellan/files/output_file.h"

namespace skellan::archive {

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
