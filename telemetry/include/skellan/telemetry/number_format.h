#pragma once

#include <string>

namespace skellan {

// The "0.00" format of the value boxes and the report: at least one digit before the
// point, exactly two after it, "-" for negative values, no grouping, "." whatever the
// locale. Halfway values round away from zero as the value reads with 15 significant
// digits (0.015 gives "0.02", 2.675 gives "2.68"); a value that rounds to zero has no sign.
std::string FormatValue(double value);

}  // namespace skellan
