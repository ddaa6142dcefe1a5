#pragma once

#include <string>
#include <string_view>

namespace skellan {

// Doubles as decimal text and back, with "." whatever the locale and the same bytes on
// every platform: the C++ library of the browser build has no floating-point
// std::to_chars or std::from_chars, so both builds use these.

// The shortest text that reads back as the same double, written as std::to_chars(value)
// writes it: fixed or scientific, whichever is shorter ("0.1", "468", "1e-05", "1e+16").
std::string ShortestText(double value);

// d.ddd...e±xx with `precision` digits after the point, correctly rounded, as
// std::to_chars(value, std::chars_format::scientific, precision) writes it.
std::string ScientificText(double value, int precision);

// The double nearest to a decimal number written as digits with at most one "." and no
// sign or exponent ("12.5", ".5", "007"); infinity when it is too large for a double.
double DecimalValue(std::string_view digits);

}  // namespace skellan
