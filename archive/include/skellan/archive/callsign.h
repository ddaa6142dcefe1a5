#pragma once

#include <string>

namespace skellan::archive {

// A callsign as the archive keeps it: without blanks around it, in capitals, so that
// "dl0abc", "DL0ABC" and " DL0ABC" are one station.
std::string NormalizedCallsign(std::string callsign);

}  // namespace skellan::archive
