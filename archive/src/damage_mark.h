#pragma once

#include <optional>
#include <string>

namespace skellan::archive {

// An archive file found damaged is never written to again: a file beside it,
// "archive.sqlite.damaged", says so and what was found, until a check finds it sound.
std::string DamageMarkPath(const std::string& archive);
void MarkDamaged(const std::string& archive, const std::string& found);
void ClearDamageMark(const std::string& archive);
// What was found, if the archive is marked.
std::optional<std::string> DamageFound(const std::string& archive);

// Whether a database's message says that the file is damaged.
bool SaysDamaged(const std::string& message);

}  // namespace skellan::archive
