#include "skellan/files/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "skellan/files/rename_without_replacing.h"
#include "test_support.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;

// Skellan's own output for this source holds "ours", another source's "theirs"; anything
// else is the user's.
const OutputKind kKind{"write the report", "the report of another log", [](const std::string& p) {
                           const std::string bytes = test::ReadFile(p);
                           return bytes == "ours"     ? Ownership::ThisSource
                                  : bytes == "theirs" ? Ownership::AnotherSource
                                                      : Ownership::NotSkellans;
                       }};

std::vector<std::string> FilesIn(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NumberedName, PutsTheNumberBeforeTheLastExtension) {
    EXPECT_EQ(NumberedName("pass.tlm", 2), "pass-2.tlm");
    EXPECT_EQ(NumberedName("/logs/rec.wav.txt", 2), "/logs/rec.wav-2.txt");
    EXPECT_EQ(NumberedName("/logs/ao7-20261212-2215Z.txt", 13), "/logs/ao7-20261212-2215Z-13.txt");
    EXPECT_EQ(NumberedName("/my.logs/pass", 2), "/my.logs/pass-2");
    EXPECT_EQ(NumberedName("/logs/.tlm", 2), "/logs/.tlm-2");
    EXPECT_EQ(NumberedName("tlm", 3), "tlm-3");
}

struct PlaceCase {
    const char* name;
    std::function<void(const test::TempDir&)> before;  // what stands beside the output
    std::string path;                                  // where the output goes
    bool replaces;                                     // what is there may be replaced
    std::string note;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputPlaces : public testing::TestWithParam<PlaceCase> {};

TEST_P(OutputPlaces, NeverReplaceAFileThatIsNotThisSourcesOutput) {
    const PlaceCase& c = GetParam();
    test::TempDir dir;
    c.before(dir);
    const std::vector<std::string> filesBefore = FilesIn(dir);
    auto found = FindOutputPlace(dir.File("pass.tlm"), kKind);
    ASSERT_TRUE(std::holds_alternative<OutputPlace>(found)) << std::get<FileError>(found).Message();
    const OutputPlace& place = std::get<OutputPlace>(found);
    EXPECT_EQ(place.path, dir.File(c.path));
    EXPECT_EQ(place.replaceable.has_value(), c.replaces);
    EXPECT_EQ(place.Note(), c.note);
    EXPECT_EQ(FilesIn(dir), filesBefore);  // looking changes nothing

    const auto written = WriteOutput(dir.File("pass.tlm"), kKind, "new report");
    ASSERT_TRUE(std::holds_alternative<OutputPlace>(written));
    EXPECT_EQ(std::get<OutputPlace>(written).path, dir.File(c.path));
    EXPECT_EQ(test::ReadFile(dir.File(c.path)), "new report");
}

const auto kNothing = [](const test::TempDir&) {};
const std::string kUsers = "wrote pass-2.tlm: pass.tlm exists and is not Skellan's";

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPlaces,
    testing::Values(
        PlaceCase{"Free", kNothing, "pass.tlm", false, ""},
        PlaceCase{"OwnEarlierOutput",
                  [](const test::TempDir& d) { test::WriteFile(d.File("pass.tlm"), "ours"); },
                  "pass.tlm", true, ""},
        PlaceCase{"UsersNotes",
                  [](const test::TempDir& d) { test::WriteFile(d.File("pass.tlm"), "my notes"); },
                  "pass-2.tlm", false, kUsers},
        PlaceCase{"AnotherSourcesOutput",
                  [](const test::TempDir& d) { test::WriteFile(d.File("pass.tlm"), "theirs"); },
                  "pass-2.tlm", false, "wrote pass-2.tlm: pass.tlm is the report of another log"},
        PlaceCase{"OwnOutputUnderTheSecondName",
                  [](const test::TempDir& d) {
                      test::WriteFile(d.File("pass.tlm"), "my notes");
                      test::WriteFile(d.File("pass-2.tlm"), "ours");
                  },
                  "pass-2.tlm", true, kUsers},
        PlaceCase{"SecondNameTakenToo",
                  [](const test::TempDir& d) {
                      test::WriteFile(d.File("pass.tlm"), "my notes");
                      test::WriteFile(d.File("pass-2.tlm"), "theirs");
                  },
                  "pass-3.tlm", false, "wrote pass-3.tlm: pass.tlm exists and is not Skellan's"},
        PlaceCase{"AFolder",
                  [](const test::TempDir& d) { fs::create_directory(d.File("pass.tlm")); },
                  "pass-2.tlm", false, kUsers},
        PlaceCase{
            "ALinkToNothing",
            [](const test::TempDir& d) { fs::create_symlink(d.File("gone"), d.File("pass.tlm")); },
            "pass-2.tlm", false, kUsers}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(OutputPlace, TheUserIsAskedOnlyAboutAFileThatIsNotOurs) {
    test::TempDir dir;
    const std::string natural = dir.File("pass.tlm");
    int asked = 0;
    const auto answer = [&](TakenNameAnswer a) {
        return [&asked, a](const OutputPlace&) {
            ++asked;
            return a;
        };
    };
    WriteOutput(natural, kKind, "ours", answer(TakenNameAnswer::Cancel));  // free
    WriteOutput(natural, kKind, "ours", answer(TakenNameAnswer::Cancel));  // our own
    EXPECT_EQ(asked, 0);

    test::WriteFile(natural, "my notes");
    auto place = WriteOutput(natural, kKind, "new", answer(TakenNameAnswer::Cancel));
    EXPECT_TRUE(std::get<OutputPlace>(place).cancelled());
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"pass.tlm"});
    place = WriteOutput(natural, kKind, "kept", answer(TakenNameAnswer::WriteElsewhere));
    EXPECT_EQ(std::get<OutputPlace>(place).path, dir.File("pass-2.tlm"));
    EXPECT_EQ(test::ReadFile(natural), "my notes");
    place = WriteOutput(natural, kKind, "replaced", answer(TakenNameAnswer::Replace));
    EXPECT_EQ(std::get<OutputPlace>(place).path, natural);
    EXPECT_EQ(std::get<OutputPlace>(place).Note(), "");
    EXPECT_EQ(test::ReadFile(natural), "replaced");
    EXPECT_EQ(asked, 3);
}

// A file that appears between the look and the commit keeps its bytes; the output goes
// to the next name that the rule gives.
TEST(OutputFile, NeverReplacesAFileThatAppearedWhileItWasWritten) {
    const struct {
        const char* name;
        std::string before;  // at pass.tlm when the place is found; empty: nothing
        std::string appears;
    } cases[] = {
        {"IntoAFreeName", "", "my notes"},
        {"OverOurOwnOutputReplacedByTheUser", "ours", "my notes"},
        {"IntoAFreeNameByAnotherSkellan", "", "ours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string natural = dir.File("pass.tlm");
        if (!c.before.empty()) {
            test::WriteFile(natural, c.before);
        }
        auto created =
            OutputFile::Create(std::get<OutputPlace>(FindOutputPlace(natural, kKind)), kKind);
        OutputFile& file = *std::get<std::unique_ptr<OutputFile>>(created);
        file.Write("new report");
        fs::remove(natural);
        test::WriteFile(natural, c.appears);
        ASSERT_FALSE(file.Commit());
        if (c.appears == "ours") {
            EXPECT_EQ(file.place().path, natural);  // our own: replaced after all
        } else {
            EXPECT_EQ(test::ReadFile(natural), c.appears);
            EXPECT_EQ(file.place().path, dir.File("pass-2.tlm"));
            EXPECT_EQ(file.place().Note(), kUsers);
        }
        EXPECT_EQ(test::ReadFile(file.place().path), "new report");
        EXPECT_EQ(FilesIn(dir).size(), c.appears == "ours" ? 1u : 2u);  // no temporary file
    }
}

TEST(RenameWithoutReplacing, TakesOnlyAFreeName) {
    for (const auto rename : {RenameWithoutReplacing, LinkWithoutReplacing}) {
        test::TempDir dir;
        test::WriteFile(dir.File("a"), "a");
        test::WriteFile(dir.File("taken"), "taken");
        EXPECT_EQ(rename(dir.File("a"), dir.File("taken")), EEXIST);
        EXPECT_EQ(test::ReadFile(dir.File("taken")), "taken");
        EXPECT_EQ(rename(dir.File("a"), dir.File("free")), 0);
        EXPECT_EQ(test::ReadFile(dir.File("free")), "a");
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"free", "taken"}));
        EXPECT_EQ(rename(dir.File("a"), dir.File("other")), ENOENT);
    }
}

TEST(OutputFile, KeepsThePermissionsOfOwnOutputAndFailsCleanly) {
    test::TempDir dir;
    const std::string natural = dir.File("pass.tlm");
    test::WriteFile(natural, "ours");
    fs::permissions(natural, fs::perms(0640));
    ASSERT_TRUE(std::holds_alternative<OutputPlace>(WriteOutput(natural, kKind, "ours")));
    EXPECT_EQ(fs::status(natural).permissions(), fs::perms(0640));

    const auto failed = WriteOutput(dir.File("gone/pass.tlm"), kKind, "x");
    ASSERT_TRUE(std::holds_alternative<FileError>(failed));
    EXPECT_EQ(
        std::get<FileError>(failed).Message(),
        "Cannot write the report \"" + dir.File("gone/pass.tlm") + "\": No such file or directory");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"pass.tlm"});
}

}  // namespace
}  // namespace skellan
