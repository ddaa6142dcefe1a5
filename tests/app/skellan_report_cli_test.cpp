#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "skellan/version.h"
#include "test_support.h"

namespace {

using skellan::test::ReadFile;
using skellan::test::TelemetryLine;
using skellan::test::TempDir;
using skellan::test::WriteFile;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs skellan-report with the arguments, already quoted for the shell.
Outcome RunReport(const TempDir& dir, const std::string& arguments) {
    const std::string errFile = dir.File("stderr.out");
    const std::string command =
        std::string("'") + SKELLAN_REPORT_BINARY + "' " + arguments + " 2>'" + errFile + "'";
    FILE* pipe = popen(command.c_str(), "r");
    Outcome run{-1, "", ""};
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, got);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    return run;
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

TEST(SkellanReport, WritesTheReportOfTheExampleLog) {
    TempDir dir;
    const std::string log = dir.File("pass.txt");
    std::filesystem::copy_file(SKELLAN_EXAMPLE_LOG, log);
    const Outcome run = RunReport(dir, Quoted(log));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, log + "   (71 complete lines)\n" + dir.File("pass.tlm") + "\n");
    const std::string report = ReadFile(dir.File("pass.tlm"));
    EXPECT_EQ(report.rfind("Skellan\r\n", 0), 0u);
    EXPECT_EQ(report.find("\xD8"), std::string::npos);
}

TEST(SkellanReport, AccumulatesAcrossLogsAndReportsTheLast) {
    TempDir dir;
    WriteFile(dir.File("a.txt"), TelemetryLine(1, {0, 760, 0, 0, 0, 0, 0, 0, 0, 0}) + "\r\n");
    WriteFile(dir.File("b.txt"), TelemetryLine(1, {0, 900, 0, 0, 0, 0, 0, 0, 0, 0}) + "\r\n" +
                                     TelemetryLine(1, {0, 901, 0, 0, 0, 0, 0, 0, 0, 0}));
    const Outcome run = RunReport(dir, Quoted(dir.File("a.txt")) + " " + Quoted(dir.File("b.txt")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dir.File("b.txt") + "   (2 complete lines)\n" + dir.File("b.tlm") + "\n");
    const std::string report = ReadFile(dir.File("b.tlm"));
    EXPECT_NE(report.find("Battery Voltage      : 14.00 V\r\n"), std::string::npos);
    EXPECT_NE(report.find("-11900-"), std::string::npos);
    EXPECT_EQ(report.find("-11760-"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.tlm")));
}

TEST(SkellanReport, ErrorsAndUsage) {
    TempDir dir;
    const std::string missing = dir.File("missing.txt");
    Outcome run = RunReport(dir, Quoted(missing));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "skellan-report: Cannot read the log \"" + missing +
                           "\": No such file or directory\n");
    EXPECT_EQ(run.out, "");

    WriteFile(dir.File("pass.tlm"), "log named like a report\n");
    run = RunReport(dir, Quoted(dir.File("pass.tlm")));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("the report would replace the log itself"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("pass.tlm")), "log named like a report\n");

    run = RunReport(dir, "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage: skellan-report LOG"), std::string::npos);
    run = RunReport(dir, "--bogus x.txt");
    EXPECT_EQ(run.exitCode, 2);
    run = RunReport(dir, "--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("usage: skellan-report LOG"), std::string::npos);
    run = RunReport(dir, "--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "skellan-report " SKELLAN_VERSION "\n");
}

}  // namespace
