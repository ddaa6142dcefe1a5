#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "skellan/archive/archive.h"

namespace skellan::intake {

// What an import of many sources did, for a summary.
struct ImportSummary {
    int newSources = 0;
    int alreadyKnown = 0;
    int failed = 0;
    int notLogs = 0;  // reports and the like, passed over
    std::int64_t samplesAdded = 0;
    std::vector<std::pair<std::string, std::string>> failures;  // path, reason
    bool cancelled = false;

    void Add(const archive::ImportResult& result);
    // Takes back what Add counted of a source stored or known, when its commit failed.
    void Retract(const archive::ImportResult& result);
    // "3 sources: 2 new, 1 already known, 0 failed; 1,224 samples added"
    std::string Text() const;
};

}  // namespace skellan::intake
