/*
 * Checks that FilesToImport turns folders into the logs and recordings found anywhere beneath
 * them, keeps files that are named directly whatever their extension, and reports paths it cannot
 * read without dropping the rest.
 */
#include "skellan/intake/files_to_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace skellan::intake {
namespace {

TEST(FilesToImport, FindsLogsAndRecordingsInFoldersAndTakesNamedFilesAsTheyAre) {
    const test::TempDir dir;
    const std::filesystem::path logs = dir.path() / "logs";
    std::filesystem::create_directories(logs / "2026" / "december");
    // .trash begins with a dot, so nothing under it is expected back, the same as .hidden.txt at
    // the top level.
    std::filesystem::create_directories(logs / ".trash");
    for (const char* name :
         {"2026/december/rx.LOG", "2026/evening.txt", "2026/pass.WAV", "2026/december/pass.flac",
          "pass.ogg", "pass.oga", "notes.odt", ".hidden.txt", ".trash/old.txt"}) {
        test::WriteFile((logs / name).string(), "x");
    }
    std::filesystem::create_directories(logs / "folder.txt");  // a folder, not a log
    const std::string named = (logs / "notes.odt").string();
    const std::string missing = dir.File("none");

    std::vector<std::pair<std::string, std::string>> unreadable;
    // named is passed twice but appears once in expected, and missing goes to unreadable rather
    // than to files.
    const std::vector<std::string> files =
        FilesToImport({logs.string(), named, missing, named}, unreadable);

    // The expected order is plain path order across all inputs, with uppercase extensions
    // accepted; notes.odt is present only because it was named.
    const std::vector<std::string> expected = {
        (logs / "2026/december/pass.flac").string(),
        (logs / "2026/december/rx.LOG").string(),
        (logs / "2026/evening.txt").string(),
        (logs / "2026/pass.WAV").string(),
        named,
        (logs / "pass.oga").string(),
        (logs / "pass.ogg").string(),
    };
    EXPECT_EQ(files, expected);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].first, missing);
    // Only the presence of a reason is checked, since its wording comes from the failed access.
    EXPECT_FALSE(unreadable[0].second.empty());
}

}  // namespace
}  // namespace skellan::intake
