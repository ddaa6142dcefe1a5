#include "skellan/telemetry/number_format.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "skellan/telemetry/decimal_text.h"

namespace skellan {

std::string FormatValue(double value) {
    if (!std::isfinite(value)) {
        return "0.00";  // never stored; kept printable all the same
    }
    // 15 significant digits, d.dddddddddddddde±x, written without the C locale.
    const std::string text = ScientificText(std::fabs(value), 14);
    const std::size_t e = text.find('e');
    std::string digits;
    digits += text[0];
    digits += text.substr(2, e - 2);
    const int exponent = std::atoi(text.c_str() + e + 1);

    // digits[0] stands for 10^exponent; keep those down to 10^-2.
    const int kept = exponent + 3;
    std::string hundredths;  // the value in hundredths, as decimal digits
    if (kept <= 0) {
        hundredths.assign(1, (kept == 0 && digits[0] >= '5') ? '1' : '0');
    } else if (kept >= static_cast<int>(digits.size())) {
        hundredths = digits + std::string(static_cast<std::size_t>(kept) - digits.size(), '0');
    } else {
        hundredths = digits.substr(0, static_cast<std::size_t>(kept));
        if (digits[static_cast<std::size_t>(kept)] >= '5') {
            int i = static_cast<int>(hundredths.size()) - 1;
            for (; i >= 0 && hundredths[static_cast<std::size_t>(i)] == '9'; --i) {
                hundredths[static_cast<std::size_t>(i)] = '0';
            }
            if (i < 0) {
                hundredths.insert(hundredths.begin(), '1');
            } else {
                ++hundredths[static_cast<std::size_t>(i)];
            }
        }
    }
    if (hundredths.size() < 3) {
        hundredths.insert(0, 3 - hundredths.size(), '0');
    }
    const bool zero = hundredths.find_first_not_of('0') == std::string::npos;
    std::string result = (std::signbit(value) && !zero) ? "-" : "";
    result += std::string_view(hundredths).substr(0, hundredths.size() - 2);
    result += '.';
    result += std::string_view(hundredths).substr(hundredths.size() - 2);
    return result;
}

}  // namespace skellan
