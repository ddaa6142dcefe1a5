/*
 * Keeps a damage mark beside an archive: a file at the archive's path plus ".damaged", whose first
 * line is a fixed heading and whose second line says what was found. A file counts as the mark
 * only when its first line matches that heading exactly. SaysDamaged judges from a database
 * message's text whether to set the mark.
 */
#include "damage_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace skellan::archive {

std::string DamageMarkPath(const std::string& archive) {
    return archive + ".damaged";
}

void MarkDamaged(const std::string& archive, const std::string& found) {
    // Made anew only where no file stands: a file of that name that is not the mark keeps
    // its bytes, and the archive is then taken as unmarked.
    const std::string path = DamageMarkPath(archive);
    if (DamageFound(archive)) {
        return;
    }
    // O_EXCL makes creation fail if any file of that name appeared since the check, and mode 0600
    // limits it to the owner; if creation fails, nothing is marked.
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) {
        return;
    }
    const std::string text = "Skellan archive damaged\n" + found + "\n";
    const bool written =
        ::write(made, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(made);
    // A partly written mark is removed, so a truncated message is never read back as a mark.
    if (!written) {
        ::unlink(path.c_str());
    }
}

void ClearDamageMark(const std::string& archive) {
    // Only a real mark is removed; an unrelated file with that name is left alone.
    if (DamageFound(archive)) {
        std::error_code ignored;
        std::filesystem::remove(DamageMarkPath(archive), ignored);
    }
}

std::optional<std::string> DamageFound(const std::string& archive) {
    std::ifstream file(DamageMarkPath(archive));
    std::string first;
    if (!std::getline(file, first) || first != "Skellan archive damaged") {
        return std::nullopt;
    }
    std::string found;
    // The second line may be missing; the result is then empty, but the archive still counts as
    // marked.
    std::getline(file, found);
    return found;
}

bool SaysDamaged(const std::string& message) {
    // Matched as case-sensitive substrings anywhere in the message.
    return message.find("malformed") != std::string::npos ||
           message.find("not a database") != std::string::npos ||
           message.find("corrupt") != std::string::npos;
}

}  // namespace skellan::archive
