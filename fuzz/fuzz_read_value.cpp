// ReadValue on arbitrary text, checked against strtod on the prefix a simple scan accepts.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "skellan/telemetry/calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = skellan::ReadValue(text);
    // ReadValue must never give NaN, whatever the text.
    if (std::isnan(value))
        std::abort();

    // Reference scan: leading blanks, one optional sign, digits with at most one point; a prefix
    // with no digit reads 0, so "  -.5x" reads "-.5" as -0.5 and "+." reads 0.
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        i = text.size();
    std::string accepted;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        accepted += text[i++];
    bool point = false, digit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        accepted += c;
    }
    const double expected = digit ? std::strtod(accepted.c_str(), nullptr) : 0.0;
    // Results that are both below the smallest normal double count as equal, so rounding of tiny
    // values may differ.
    const bool bothTiny = std::fabs(value) < DBL_MIN && std::fabs(expected) < DBL_MIN;
    if (value != expected && !bothTiny)
        std::abort();
    return 0;
}
