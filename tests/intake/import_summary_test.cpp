/*
 * Checks that ImportSummary counts every status and sums the samples of added results into one
 * line. The text uses "source" for one and "sources" for more, adds the not-logs clause and
 * "(cancelled)" once those outcomes occur, and records each failure's path and reason.
 */
#include "skellan/intake/import_summary.h"

#include <gtest/gtest.h>

namespace skellan::intake {
namespace {

using Status = archive::ImportResult::Status;

// Every result uses the path pass.txt; only Failed gets a reason, and that reason is what failures
// records.
archive::ImportResult Result(Status status, std::int64_t samples = 0) {
    archive::ImportResult result;
    result.status = status;
    result.path = "pass.txt";
    result.samples = samples;
    result.reason = status == Status::Failed ? "cannot read it" : "";
    return result;
}

TEST(ImportSummary, CountsEachOutcomeAndSaysSoInOneLine) {
    ImportSummary summary;
    summary.Add(Result(Status::Added, 60));
    EXPECT_EQ(summary.Text(), "1 source: 1 new, 0 already known, 0 failed; 60 samples added");

    summary.Add(Result(Status::Added, 120));
    // Only added results contribute samples: 60 + 120 gives the 180 in the text below.
    summary.Add(Result(Status::AlreadyKnown));
    summary.Add(Result(Status::Failed));
    summary.Add(Result(Status::NotALog));
    summary.Add(Result(Status::Cancelled));
    EXPECT_EQ(summary.Text(),
              "5 sources: 2 new, 1 already known, 1 failed, 1 not logs (passed over); "
              "180 samples added (cancelled)");
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0],
              std::make_pair(std::string("pass.txt"), std::string("cannot read it")));
}

}  // namespace
}  // namespace skellan::intake
