#pragma once

#include <array>
#include <optional>

namespace skellan::modem {

// Five-bit teleprinter code (ITA2, US figures). A code's bit 0 is the first data bit sent;
// a set bit is mark.
inline constexpr int kBaudotCodes = 32;
inline constexpr int kLettersShift = 31;
inline constexpr int kFiguresShift = 27;
inline constexpr int kCarriageReturn = 8;
inline constexpr int kLineFeed = 2;
inline constexpr int kHyphen = 3;  // a figure; the letter A
inline constexpr std::array<int, 10> kDigitCodes = {22, 23, 19, 1, 10, 16, 21, 7, 6, 24};

// The character a code stands for in each shift: '\r', '\n', ' ', or '\0' for the blank and
// the two shift codes.
char LetterOf(int code);
char FigureOf(int code);

enum class Shift { kAny, kLetters, kFigures };

struct BaudotCharacter {
    int code = 0;
    Shift shift = Shift::kAny;
};

// The code for an upper-case letter, a figure, space, CR or LF; nothing for other characters.
std::optional<BaudotCharacter> EncodeBaudot(char c);

}  // namespace skellan::modem
