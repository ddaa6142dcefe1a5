#include "skellan/telemetry/decimal_text.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace skellan {
namespace {

// The C library's number conversions follow the locale's decimal separator (a desktop
// program takes the user's); inside this guard they use ".".
class CNumbers {
  public:
    CNumbers() : previous_(uselocale(CLocale())) {}
    ~CNumbers() { uselocale(previous_); }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

  private:
    static locale_t CLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return c;
    }
    locale_t previous_;
};

// Significant digits (no leading zero) and the power of ten of the first one.
struct Digits {
    std::string digits;
    int exponent = 0;
};

Digits Split(const char* scientific) {
    Digits split;
    const char* at = scientific;
    for (; *at != 'e'; ++at) {
        if (*at >= '0' && *at <= '9') {
            split.digits += *at;
        }
    }
    split.exponent = std::atoi(at + 1);
    while (split.digits.size() > 1 && split.digits.back() == '0') {
        split.digits.pop_back();
    }
    return split;
}

bool ReadsBackAs(const char* text, double value) {
    return std::strtod(text, nullptr) == value;
}

// The fewest significant digits that read back as `value` (positive, finite); of several
// such texts the one nearest to it, as the shortest-text algorithms choose.
Digits ShortestDigits(double value) {
    char text[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
        if (ReadsBackAs(text, value)) {
            return Split(text);
        }
        // Next to a power of two the interval that reads back is lopsided: the nearest text
        // may miss it where its neighbour on the wider side does not.
        const Digits nearest = Split(text);
        std::string padded = nearest.digits;
        padded.resize(static_cast<std::size_t>(precision), '0');
        for (const int step : {1, -1}) {
            std::string neighbour = padded;
            int i = precision - 1;
            for (; i >= 0; --i) {
                char& digit = neighbour[static_cast<std::size_t>(i)];
                if (step > 0 ? digit != '9' : digit != '0') {
                    digit = static_cast<char>(digit + step);
                    break;
                }
                digit = step > 0 ? '0' : '9';
            }
            if (i < 0 || neighbour[0] == '0') {
                continue;  // carried into another power of ten: longer, not shorter
            }
            std::snprintf(text, sizeof text, "%c.%se%d", neighbour[0], neighbour.c_str() + 1,
                          nearest.exponent);
            if (ReadsBackAs(text, value)) {
                return Split(text);
            }
        }
    }
    std::snprintf(text, sizeof text, "%.16e", value);
    return Split(text);
}

std::string Scientific(const Digits& d) {
    std::string text(1, d.digits[0]);
    if (d.digits.size() > 1) {
        text += '.';
        text += d.digits.substr(1);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", d.exponent < 0 ? '-' : '+',
                  std::abs(d.exponent));
    return text + exponent;
}

std::string Fixed(const Digits& d, double value) {
    const auto count = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        return "0." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
    }
    if (count <= d.exponent + 1) {
        // A whole number is written with all of its digits, exactly as the double holds it.
        char whole[400];
        std::snprintf(whole, sizeof whole, "%.0f", value);
        return whole;
    }
    const auto point = static_cast<std::size_t>(d.exponent + 1);
    return d.digits.substr(0, point) + "." + d.digits.substr(point);
}

}  // namespace

std::string ShortestText(double value) {
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) {
        return sign + "inf";
    }
    if (value == 0) {
        return sign + "0";
    }
    const CNumbers numbers;
    const double magnitude = std::fabs(value);
    const Digits digits = ShortestDigits(magnitude);
    const std::string fixed = Fixed(digits, magnitude);
    const std::string scientific = Scientific(digits);
    return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
}

std::string ScientificText(double value, int precision) {
    if (!std::isfinite(value)) {
        return ShortestText(value);
    }
    const CNumbers numbers;
    char text[400];
    std::snprintf(text, sizeof text, "%.*e", precision, value);
    return text;
}

double DecimalValue(std::string_view digits) {
    const CNumbers numbers;
    const std::string text(digits);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace skellan
