#pragma once

#include "database.h"

namespace skellan::archive {

// Brings the archive's tables up to kSchemaVersion in one transaction, from whatever
// version it has. Throws ArchiveError for an archive that is not one of Skellan's, is
// newer than this build, or would need writing when `mayWrite` is false.
void MigrateSchema(Database& database, const std::string& name, bool mayWrite = true);

}  // namespace skellan::archive
