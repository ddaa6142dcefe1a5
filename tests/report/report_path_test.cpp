/*
 * Checks ReportPathFor: the report stays in the log's folder, and the file name is cut at its
 * first dot other than a leading one, then ".tlm" is added.
 */
#include <gtest/gtest.h>

#include "skellan/report/report.h"

namespace skellan {
namespace {

TEST(ReportPath, LiesInTheLogsFolderNamedAfterTheLog) {
    const struct {
        const char* log;
        const char* report;
    } cases[] = {
        {"/home/ham/logs/pass.txt", "/home/ham/logs/pass.tlm"},
        {"/home/ham/my.logs/pass.txt", "/home/ham/my.logs/pass.tlm"},
        {"/home/ham/.config/rtty/pass.txt", "/home/ham/.config/rtty/pass.tlm"},
        {"/home/ham/logs/pass.2024.txt", "/home/ham/logs/pass.tlm"},
        {"/home/ham/logs/pass", "/home/ham/logs/pass.tlm"},
        {"/home/ham/logs/.pass.txt", "/home/ham/logs/.pass.tlm"},
        {"/home/ham/logs/.pass", "/home/ham/logs/.pass.tlm"},
        {"/home/ham/logs/pass.", "/home/ham/logs/pass.tlm"},
        {"pass.txt", "pass.tlm"},
        {"pass", "pass.tlm"},
        {"/home/ham/logs/pass.tlm", "/home/ham/logs/pass.tlm"},
    };
    // Dots in folder names are ignored, "pass.2024.txt" loses both parts after "pass", a trailing
    // dot is dropped, and a log already named .tlm maps to its own path.
    for (const auto& c : cases) {
        EXPECT_EQ(ReportPathFor(c.log), c.report) << c.log;
    }
}

}  // namespace
}  // namespace skellan
