// The desktop program's command line where there is no display, as on a server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "skellan/version.h"
#include "test_support.h"

namespace {

using skellan::test::ReadFile;
using skellan::test::TempDir;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs skellan with the arguments, already quoted for the shell, with no display to reach.
Outcome RunWithoutDisplay(const TempDir& dir, const std::string& arguments) {
    const std::string out = dir.File("stdout.out");
    const std::string err = dir.File("stderr.out");
    const std::string command =
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") + SKELLAN_BINARY +
        "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

// Width and height from a PNG's header, or zeros when the bytes are no PNG.
std::pair<unsigned, unsigned> PngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return {0, 0};
    }
    const auto at = [&bytes](std::size_t i) {
        unsigned value = 0;
        for (std::size_t k = i; k < i + 4; ++k) {
            value = value << 8 | static_cast<unsigned char>(bytes[k]);
        }
        return value;
    };
    return {at(16), at(20)};
}

TEST(SkellanCommandLine, HelpAndVersionNeedNoDisplay) {
    TempDir dir;
    Outcome run = RunWithoutDisplay(dir, "--help");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("--screenshot <FILE>"), std::string::npos) << run.out;

    run = RunWithoutDisplay(dir, "--version");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Skellan " SKELLAN_VERSION "\n");
}

TEST(SkellanCommandLine, ScreenshotDrawsTheWindowWithTheLogOpened) {
    TempDir dir;
    const std::string log = dir.File("pass.txt");
    std::filesystem::copy_file(SKELLAN_EXAMPLE_LOG, log);
    Outcome run =
        RunWithoutDisplay(dir, "--screenshot '" + dir.File("window.png") + "' '" + log + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto [width, height] = PngSize(ReadFile(dir.File("window.png")));
    EXPECT_GT(width, 600u);
    EXPECT_GT(height, 400u);

    // A log that cannot be read is said on stderr; the empty window is drawn all the same.
    const std::string missing = dir.File("missing.txt");
    run = RunWithoutDisplay(dir, "--screenshot '" + dir.File("empty.png") + "' '" + missing + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("skellan: Cannot read the log \"" + missing + "\""), std::string::npos)
        << run.err;
    EXPECT_GT(PngSize(ReadFile(dir.File("empty.png"))).first, 600u);

    // Its own earlier picture is replaced; a file of the user's is kept.
    const std::string screenshot = "--screenshot '" + dir.File("window.png") + "' '" + log + "'";
    run = RunWithoutDisplay(dir, screenshot);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("wrote"), std::string::npos) << run.err;
    skellan::test::WriteFile(dir.File("window.png"), "my picture");
    run = RunWithoutDisplay(dir, screenshot);
    EXPECT_NE(run.err.find("skellan: wrote window-2.png: window.png exists and is not Skellan's\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir.File("window.png")), "my picture");
    EXPECT_GT(PngSize(ReadFile(dir.File("window-2.png"))).first, 600u);
}

}  // namespace
