/*
 * Tallies import results for a closing summary. Add sorts each result by its status, Retract
 * undoes Add for a source that was stored or known, and Text formats the totals.
 */
#include "skellan/intake/import_summary.h"

namespace skellan::intake {

using archive::ImportResult;

void ImportSummary::Add(const ImportResult& result) {
    switch (result.status) {
        case ImportResult::Status::Added:
            ++newSources;
            samplesAdded += result.samples;
            break;
        case ImportResult::Status::AlreadyKnown:
            ++alreadyKnown;
            break;
        case ImportResult::Status::Failed:
            ++failed;
            failures.emplace_back(result.path, result.reason);
            break;
        // A cancelled result adds no source, so it does not change the total that Text shows.
        case ImportResult::Status::Cancelled:
            cancelled = true;
            break;
        case ImportResult::Status::NotALog:
            ++notLogs;
            break;
    }
}

// Only Added and AlreadyKnown are undone; every other status stays as counted.
void ImportSummary::Retract(const ImportResult& result) {
    if (result.status == ImportResult::Status::Added) {
        --newSources;
        samplesAdded -= result.samples;
    } else if (result.status == ImportResult::Status::AlreadyKnown) {
        --alreadyKnown;
    }
}

std::string ImportSummary::Text() const {
    // The total covers every status but Cancelled: 2 new, 1 known, 0 failed and 1 not a log give
    // "4 sources".
    const int sources = newSources + alreadyKnown + failed + notLogs;
    return std::to_string(sources) + (sources == 1 ? " source: " : " sources: ") +
           std::to_string(newSources) + " new, " + std::to_string(alreadyKnown) +
           " already known, " + std::to_string(failed) + " failed" +
           (notLogs > 0 ? ", " + std::to_string(notLogs) + " not logs (passed over)" : "") + "; " +
           std::to_string(samplesAdded) + " samples added" + (cancelled ? " (cancelled)" : "");
}

}  // namespace skellan::intake
