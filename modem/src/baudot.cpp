/*
 * Maps five-bit codes to characters through one 32-entry table per shift. Encoding searches both
 * tables for a character and reports which shift it needs.
 */
#include "skellan/modem/baudot.h"

#include <string_view>

namespace skellan::modem {
namespace {

constexpr std::string_view kLetters{"\0E\nA SIU\rDRJNFCKTZLWHYPQOBG\0MXV\0", 32};
constexpr std::string_view kFigures{
    "\0"
    "3\n- '87\r$4',!:(5\")2#6019?&\0./;\0",
    32};

}  // namespace

char LetterOf(int code) {
    // Masking keeps any int inside the 32 entries.
    return kLetters[static_cast<std::size_t>(code & 31)];
}

char FigureOf(int code) {
    return kFigures[static_cast<std::size_t>(code & 31)];
}

std::optional<BaudotCharacter> EncodeBaudot(char c) {
    // The tables hold zero bytes for the blank and shift codes, so these codes are never returned
    // for a zero character.
    if (c == '\0') {
        return std::nullopt;
    }
    const std::size_t inLetters = kLetters.find(c);
    const std::size_t inFigures = kFigures.find(c);
    // Found at the same code in both tables, the character reads the same in either shift.
    if (inLetters != std::string_view::npos && inLetters == inFigures) {
        return BaudotCharacter{static_cast<int>(inLetters), Shift::kAny};
    }
    if (inLetters != std::string_view::npos) {
        return BaudotCharacter{static_cast<int>(inLetters), Shift::kLetters};
    }
    if (inFigures != std::string_view::npos) {
        return BaudotCharacter{static_cast<int>(inFigures), Shift::kFigures};
    }
    return std::nullopt;
}

}  // namespace skellan::modem
