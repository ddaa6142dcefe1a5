/*
 * Turns a telemetry group's raw reading into a channel value. DecodeTable gives, for each row and
 * group, an equation and the channel it feeds. ReadValue takes a reading from loose text, and
 * Convert applies the entry's equation, giving NaN where it is undefined. FiniteConversions
 * records once, for each entry, which raw values from 0 to 999 convert to a finite value. The arc
 * cosine is built on ArcTangent, so its bits are the same in every build.
 */
#include "skellan/telemetry/calibration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "arc_tangent.h"
#include "skellan/telemetry/decimal_text.h"

namespace skellan {
namespace {

// The result of every undefined conversion, and of ArcCos outside -1 to 1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An entry whose equation takes no factor: the id's two characters are copied without the
// terminating null, and factor stays 0.
constexpr DecodeEntry Entry(const char (&id)[3], Equation equation, int target) {
    return DecodeEntry{{id[0], id[1]}, equation, 0.0, target};
}
// An entry of equation S, which multiplies the raw value by factor: Scaled("40", 0.001, 26) turns
// a reading of 500 into 0.5 on channel 26.
constexpr DecodeEntry Scaled(const char (&id)[3], double factor, int target) {
    return DecodeEntry{{id[0], id[1]}, Equation::S, factor, target};
}

double Square(double x) {
    return x * x;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// arccos(v / 1000) for every whole reading v from -999 to 999, worked out once: the arc
// tangent behind it is exact to the last bit and costs a few hundred nanoseconds a call.
double ArcCosOfReading(double v) {
    constexpr int kLargest = 999;
    // Built on the first call, with 1999 values: index i + 999 holds arccos(i / 1000), so -999
    // sits at 0 and 999 at 1998.
    static const std::array<double, 2 * kLargest + 1> table = [] {
        std::array<double, 2 * kLargest + 1> values{};
        for (int i = -kLargest; i <= kLargest; ++i) {
            values[static_cast<std::size_t>(i + kLargest)] = ArcCos(i / 1000.0);
        }
        return values;
    }();
    // Only a whole reading in range uses the table. 12.5 or 1000 goes to ArcCos, and 1000 gives
    // arccos(1) = 0.
    if (v >= -kLargest && v <= kLargest && v == std::trunc(v)) {
        return table[static_cast<std::size_t>(static_cast<int>(v) + kLargest)];
    }
    return ArcCos(v / 1000.0);
}

}  // namespace

using enum Equation;

// Entry [r][g] converts field g of a row-r line and names its target channel. Several groups feed
// one channel: "01", "06", "21" and "26" all use C on channel 1.
const std::array<std::array<DecodeEntry, kGroupCount>, kRowCount> DecodeTable{{
    {{Entry("00", A, 0), Entry("01", C, 1), Entry("02", D, 2), Entry("03", E, 3), Entry("04", F, 4),
      Entry("05", G, 5), Entry("06", C, 1), Entry("07", D, 2), Entry("08", E, 3),
      Entry("09", F, 4)}},
    {{Entry("10", G, 16), Entry("11", H, 6), Scaled("12", 0.01045, 7), Scaled("13", 0.034, 8),
      Scaled("14", 0.01558, 9), Scaled("15", 0.01, 10), Scaled("16", 0.01547, 11),
      Scaled("17", 0.0153, 12), Scaled("18", 0.01, 13), Entry("19", J, 14)}},
    {{Entry("20", K, 15), Entry("21", C, 1), Entry("22", D, 2), Entry("23", E, 3),
      Entry("24", F, 4), Entry("25", G, 5), Entry("26", C, 1), Entry("27", D, 2), Entry("28", E, 3),
      Entry("29", F, 4)}},
    {{Entry("30", G, 16), Entry("31", L, 17), Entry("32", M, 18), Entry("33", N, 19),
      Entry("34", O, 20), Entry("35", B, 21), Entry("36", B, 22), Entry("37", B, 23),
      Entry("38", B, 24), Entry("39", B, 25)}},
    {{Scaled("40", 0.001, 26), Entry("41", C, 1), Entry("42", D, 2), Entry("43", E, 3),
      Entry("44", F, 4), Entry("45", G, 5), Entry("46", C, 1), Entry("47", D, 2), Entry("48", E, 3),
      Entry("49", F, 4)}},
    {{Entry("50", G, 16), Entry("51", H, 6), Scaled("52", 0.01045, 7), Entry("53", P, 27),
      Scaled("54", 0.1, 28), Scaled("55", 0.1, 29), Scaled("56", 0.00128, 30),
      Scaled("57", 0.00128, 31), Entry("58", Q, 32),
      // 0.01 * 5 * v, which is 0.05 * v exactly in double precision.
      Scaled("59", 0.05, 33)}},
}};

// Reads a field's leading number: blanks and tabs, one sign, then digits with at most one point;
// whatever follows is ignored. " -12.5x" gives -12.5, "1.2.3" gives 1.2, and text with no digit
// ("", "-", ".") gives 0.0.
double ReadValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    bool seenPoint = false;
    bool seenDigit = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            seenDigit = true;
        } else if (text[i] == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!seenDigit) {
        return 0.0;
    }
    // The digits and point only, read with "." as the separator whatever the locale.
    const double magnitude = DecimalValue(text.substr(start, i - start));
    return negative ? -magnitude : magnitude;
}

// pi/2 minus atan(x / sqrt(1 - x^2)), with pi/2 taken as 2 atan(1). At x = -1 the division gives
// +infinity, whose arc tangent is pi/2, so the result is pi.
double ArcCos(double x) {
    // An exact 0 without dividing by zero.
    if (x == 1.0) {
        return 0.0;
    }
    // Written negated so that NaN fails it too and returns NaN.
    if (!(x >= -1.0 && x <= 1.0)) {
        return kNaN;
    }
    return ArcTangent(-x / std::sqrt(1.0 - x * x)) + 2.0 * ArcTangent(1.0);
}

// Picks the formula by entry.equation and applies it to the raw value v. For example, C with v =
// 100 gives 1995 - 219.1 = 1775.9.
double Convert(const DecodeEntry& entry, double v) {
    switch (entry.equation) {
        case A:  // 1 / (0.001271 - 6.756 / v) + 95.79
            // v = 0 is undefined; IEEE arithmetic would quietly give 95.79.
            return v == 0.0 ? kNaN : 1.0 / (0.001271 - 6.756 / v) + 95.79;
        case B:  // 1 / (0.001271 - 6 / v) + 95.79, the integer 6
            return v == 0.0 ? kNaN : 1.0 / (0.001271 - 6.0 / v) + 95.79;
        case C:  // 1995 - 2.191 v
            return 1995.0 - 2.191 * v;
        case D:  // 1968 - 2.175 v
            return 1968.0 - 2.175 * v;
        case E:  // 1953 - 2.15 v
            return 1953.0 - 2.15 * v;
        case F:  // 1954 - 2.15 v
            return 1954.0 - 2.15 * v;
        case G:  // arccos(v / 1000) in radians, although the unit text says "deg"
            return ArcCosOfReading(v);
        case H:  // 0.01 v + 6.4
            return 0.01 * v + 6.4;
        case J:  // 3 (v / 100)^2
            return 3.0 * Square(v / 100.0);
        case K:  // 3.17 v - 1474
            return 3.17 * v - 1474.0;
        case L:  // (v / 10)^2 / 156
            return Square(v / 10.0) / 156.0;
        case M:  // 8 (1 - v)^2, one minus the raw value itself
            return 8.0 * Square(1.0 - v);
        case N:  // 0.001 v^2 + 35
            return 0.001 * Square(v) + 35.0;
        case O:  // 3.115 (v - 7)
            return 3.115 * (v - 7.0);
        case P:  // 20 ln(948.9 v) - 57.92; undefined for v <= 0
            return v > 0.0 ? 20.0 * std::log(948.9 * v) - 57.92 : kNaN;
        // 2.15 * 784 = 1685.6 gives NaN; 785 gives 1687.75 and so -10 ln 1.75.
        case Q: {  // -10 ln(2.15 v - 1686); undefined for 2.15 v <= 1686
            const double argument = 2.15 * v - 1686.0;
            return argument > 0.0 ? -10.0 * std::log(argument) : kNaN;
        }
        case S:  // k v
            return entry.factor * v;
    }
    // Reached only for a value outside the cases above.
    return kNaN;
}

const FiniteConversionTable& FiniteConversions() {
    // 1000 flags per entry; flag v is set when Convert of raw value v is finite. Built once, on
    // the first call.
    static const std::array<std::array<FiniteRawValues, kGroupCount>, kRowCount> finite = [] {
        std::array<std::array<FiniteRawValues, kGroupCount>, kRowCount> table{};
        for (int r = 0; r < kRowCount; ++r) {
            for (int g = 0; g < kGroupCount; ++g) {
                for (int v = 0; v < 1000; ++v) {
                    table[r][g][v] = std::isfinite(Convert(DecodeTable[r][g], v));
                }
            }
        }
        return table;
    }();
    // A null pointer marks an entry that is finite for every raw value, as the linear C. The
    // others, as A (v = 0) or Q (v up to 784), point at their flags.
    static const FiniteConversionTable exceptions = [] {
        FiniteConversionTable table{};
        for (int r = 0; r < kRowCount; ++r) {
            for (int g = 0; g < kGroupCount; ++g) {
                const bool always = std::find(finite[r][g].begin(), finite[r][g].end(), false) ==
                                    finite[r][g].end();
                table[r][g] = always ? nullptr : &finite[r][g];
            }
        }
        return table;
    }();
    return exceptions;
}

}  // namespace skellan
