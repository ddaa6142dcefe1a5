#pragma once

#include "database.h"

namespace skellan::archive {

// Brings the archive's tables up to kSchemaVersion, each step in a transaction of its
// own, from whatever version it has. Throws ArchiveError for an archive that is not one of
// Skellan's or is newer than this build.
void MigrateSchema(Database& database, const std::string& name);

}  // namespace skellan::archive
