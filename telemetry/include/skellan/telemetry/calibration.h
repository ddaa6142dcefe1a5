#pragma once

#include <array>
#include <string_view>

namespace skellan {

// The calibration equations; their formulas stand beside their code in calibration.cpp.
enum class Equation { A, B, C, D, E, F, G, H, J, K, L, M, N, O, P, Q, S };

struct DecodeEntry {
    char id[2];  // the channel id expected in the group: row digit, group digit
    Equation equation;
    double factor;  // used by Equation::S only
    int target;     // index into the channel table
};

inline constexpr int kRowCount = 6;
inline constexpr int kGroupCount = 10;

// Indexed [row][group].
extern const std::array<std::array<DecodeEntry, kGroupCount>, kRowCount> DecodeTable;

// Reads a value field the lenient way: leading blanks and tabs skipped, an optional
// sign, ASCII digits with at most one decimal point; anything else ends the number.
// No digit at all reads 0.
double ReadValue(std::string_view text);

// Principal arc cosine in radians; NaN outside -1..1.
double ArcCos(double x);

// The entry's equation of v. NaN (or an infinity) when the equation is undefined for v;
// such a result is never stored.
double Convert(const DecodeEntry& entry, double v);

// For every entry [row][group]: which integer raw values v in 0..999 convert to a finite
// number, or nullptr when every one of them does. Made once per process, so that a group
// bound for a full channel costs no arithmetic.
using FiniteRawValues = std::array<bool, 1000>;
using FiniteConversionTable =
    std::array<std::array<const FiniteRawValues*, kGroupCount>, kRowCount>;
const FiniteConversionTable& FiniteConversions();

}  // namespace skellan
