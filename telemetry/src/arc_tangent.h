#pragma once

namespace skellan {

// The arc tangent, the same to the last bit in every build: the C libraries' own differ in
// the last bit for some arguments (glibc's and the browser build's among them), which the
// CSV's full-precision values would show.
double ArcTangent(double x);

}  // namespace skellan
