#pragma once

#include <string>

#include "skellan/archive/archive.h"

namespace skellan::intake {

// Stores what a log or a recording gives in `archive`, as Archive::ImportFile does for a
// log. A recording is known by its audio: one stored already is not decoded again. Else
// its text is decoded and stored under the recording's name; its lines are dated from when
// its file was last written, less the audio's length, unless `options` say otherwise.
archive::ImportResult ImportFile(archive::Archive& archive, const std::string& path,
                                 const archive::ImportOptions& options,
                                 const archive::Progress& progress = {});

}  // namespace skellan::intake
