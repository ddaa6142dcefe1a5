#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "archive_stores.h"
#include "test_support.h"

namespace skellan::test {
namespace {

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

Outcome RunProgram(const TempDir& dir, const std::string& binary, const std::string& arguments,
                   const std::string& archive) {
    const std::string errFile = dir.File("stderr.out");
    const std::string command = "SKELLAN_ARCHIVE=" + Quoted(archive) + " SKELLAN_STATION=DL0ABC " +
                                Quoted(binary) + " " + arguments + " 2>" + Quoted(errFile);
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

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class ArchiveCliTest : public ::testing::TestWithParam<Store> {
  protected:
    ArchiveCliTest() : fresh_(GetParam()) {}
    Outcome Archive(const std::string& arguments) {
        return RunProgram(dir_, SKELLAN_ARCHIVE_BINARY, arguments, fresh_.target());
    }
    Outcome Report(const std::string& arguments) {
        return RunProgram(dir_, SKELLAN_REPORT_BINARY, arguments, fresh_.target());
    }

    TempDir dir_;
    FreshArchive fresh_;
};

TEST_P(ArchiveCliTest, ImportsFoldersOnceAndAnswersForPassesAndSamples) {
    const std::filesystem::path logs = dir_.path() / "logs";
    std::filesystem::create_directories(logs / "2026" / "december");
    std::filesystem::create_directories(logs / ".trash");
    WriteFile((logs / "2026" / "december" / "rx.log").string(),
              ReceiveLog(Frame(FrameValues(0)), 0));
    WriteFile((logs / "2026" / "evening.txt").string(), ReceiveLog(Frame(FrameValues(1)), 100));
    WriteFile((logs / "2026" / "notes.odt").string(), Frame(FrameValues(2)));
    WriteFile((logs / ".trash" / "old.txt").string(), Frame(FrameValues(3)));

    Outcome first = Archive("import " + Quoted(logs.string()));
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("rx.log: 60 samples added\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("2 sources: 2 new, 0 already known, 0 failed; 120 samples added\n"),
              std::string::npos)
        << first.out;

    Outcome again = Archive("import " + Quoted(logs.string()));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("2 sources: 0 new, 2 already known"), std::string::npos) << again.out;

    const Outcome passes = Archive("passes");
    ASSERT_EQ(passes.exitCode, 0) << passes.err;
    ASSERT_EQ(Lines(passes.out), 2) << passes.out;
    EXPECT_EQ(passes.out.substr(0, passes.out.find('\n')),
              "2026-12-12T22:00:00Z\t2026-12-12T22:05:00Z\t" +
                  (logs / "2026" / "december" / "rx.log").string() + "\t60\tDL0ABC");
    EXPECT_EQ(Lines(Archive("passes --from 2026-12-12T23:00").out), 1);
    EXPECT_EQ(Lines(Archive("passes --to 2026-12-11").out), 0);

    const Outcome csv = Archive("export --channel 0 --channel 6");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(Lines(csv.out), 1 + 2 + 4);
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "channel,name,unit,sample,raw,value,utc,log,approximate,station,source\r");
    EXPECT_NE(csv.out.find("\r\n0,PA Temp,C,1,800,"), std::string::npos) << csv.out;
    const std::string file = dir_.File("out.csv");
    EXPECT_EQ(Archive("export --from 2026-12-12T23:00 --csv " + Quoted(file)).exitCode, 0);
    EXPECT_EQ(Lines(ReadFile(file)), 61);
    EXPECT_EQ(Archive("export --csv " + Quoted(file)).out, file + "\n") << "its own: replaced";
    EXPECT_EQ(Lines(ReadFile(file)), 121);
    const std::string mine = dir_.File("mine.csv");
    WriteFile(mine, "my numbers\n");
    const Outcome aside = Archive("export --csv " + Quoted(mine));
    EXPECT_EQ(aside.exitCode, 0) << aside.err;
    EXPECT_EQ(aside.out, dir_.File("mine-2.csv") + "\n");
    EXPECT_NE(aside.err.find("mine.csv"), std::string::npos) << aside.err;
    EXPECT_EQ(ReadFile(mine), "my numbers\n");

    const Outcome check = Archive("check");
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find(": ok"), std::string::npos);
    const std::string backup = dir_.File("copy.sqlite");
    EXPECT_EQ(Archive("backup " + Quoted(backup)).exitCode, 0);
    EXPECT_EQ(RunProgram(dir_, SKELLAN_ARCHIVE_BINARY, "passes", backup).out, passes.out);
}

TEST_P(ArchiveCliTest, ReportStoresWhatItDecodesUnlessTold) {
    const std::string log = dir_.File("pass.txt");
    WriteFile(log, Frame(FrameValues(0)));
    const Outcome kept = Report("--no-archive " + Quoted(log));
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(Archive("passes").out, "");
    const Outcome stored = Report(Quoted(log));
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(Lines(Archive("passes").out), 1);
    EXPECT_EQ(Report(Quoted(log)).exitCode, 0);
    EXPECT_EQ(Lines(Archive("export").out), 61) << "opened again, stored once";
}

TEST_P(ArchiveCliTest, ACallsignIsOneStationHoweverItIsTyped) {
    const std::string typed[] = {"--station dl0abc", "--station ' DL0ABC'", ""};
    for (int i = 0; i < 3; ++i) {
        const std::string log = dir_.File("pass" + std::to_string(i) + ".txt");
        WriteFile(log, ReceiveLog(Frame(FrameValues(i)), 40 * i));
        // The last one by $SKELLAN_STATION.
        const Outcome stored =
            i < 2 ? Archive(typed[i] + " import " + Quoted(log))
                  : RunProgram(dir_, "/usr/bin/env",
                               "SKELLAN_STATION=' dl0Abc ' " + Quoted(SKELLAN_ARCHIVE_BINARY) +
                                   " import " + Quoted(log),
                               fresh_.target());
        ASSERT_EQ(stored.exitCode, 0) << stored.err;
    }
    EXPECT_EQ(fresh_.Open()->Stations(), std::vector<std::string>{"DL0ABC"});
    const Outcome passes = Archive("--station ' dl0abc' passes");
    EXPECT_EQ(Lines(passes.out), 3) << passes.out;
}

// The samples that `passes` counts.
long long StoredSamples(const std::string& passes) {
    long long samples = 0;
    std::istringstream lines(passes);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 4 && std::getline(fields, field, '\t'); ++i) {
        }
        samples += std::atoll(field.c_str());
    }
    return samples;
}

// An import killed at any moment leaves its source whole or absent, and the archive sound.
TEST_P(ArchiveCliTest, AnImportKilledHalfWayLeavesNothingOfItsSource) {
    std::string big;
    for (int frame = 0; frame < 60000; ++frame) {  // 360,000 lines, 3,600,000 samples
        big += Frame(FrameValues(frame % 100));
    }
    const std::string log = dir_.File("big.txt");
    WriteFile(log, big);
    WriteFile(dir_.File("small.txt"), ReceiveLog(Frame(FrameValues(0)), 0));
    ASSERT_EQ(Archive("import " + Quoted(dir_.File("small.txt"))).exitCode, 0);

    bool killedHalfWay = false;
    for (const int milliseconds : {60, 200, 450, 900, 1600}) {
        const pid_t child = fork();
        if (child == 0) {
            ::setenv("SKELLAN_ARCHIVE", fresh_.target().c_str(), 1);
            ::setenv("SKELLAN_STATION", "DL0ABC", 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(SKELLAN_ARCHIVE_BINARY, "skellan-archive", "import", log.c_str(), nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        killedHalfWay = killedHalfWay || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const Outcome check = Archive("check");
        EXPECT_EQ(check.exitCode, 0) << check.err << check.out;
        const long long samples = StoredSamples(Archive("passes").out);
        EXPECT_TRUE(samples == 60 || samples == 3600060) << samples << " after " << milliseconds;
        if (samples == 3600060) {
            break;
        }
    }
    EXPECT_TRUE(killedHalfWay) << "every import ended before it was killed";
    const Outcome finished = Archive("import " + Quoted(log));
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_EQ(StoredSamples(Archive("passes").out), 3600060);
    EXPECT_EQ(Archive("check").exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveCliTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const auto& info) { return StoreName(info.param); });

TEST(ArchiveCliErrorsTest, SaysWhatIsWrongAndLeavesForeignFilesAlone) {
    TempDir dir;
    const std::string notes = dir.File("notes.txt");
    WriteFile(notes, "my notes\n");
    const Outcome foreign = RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "passes", notes);
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(foreign.err, "skellan-archive: Cannot use the archive \"" + notes +
                               "\": it is not a Skellan archive (not an SQLite database)\n");
    EXPECT_EQ(ReadFile(notes), "my notes\n");

    const std::string archive = dir.File("a.sqlite");
    for (const char* wrong : {"", "frobnicate", "passes --from yesterday", "export --channel 34",
                              "backup", "check now", "--archive"}) {
        SCOPED_TRACE(wrong);
        const Outcome usage = RunProgram(dir, SKELLAN_ARCHIVE_BINARY, wrong, archive);
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_NE(usage.err.find("usage: skellan-archive"), std::string::npos) << usage.err;
    }
    EXPECT_EQ(RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "--help", archive).exitCode, 0);
    for (const char* wrong : {"passes --from 2026-02-31", "passes --to 2026-12-12junk",
                              "export --from 2026-12-12T24:00", "passes --to ' 2026-12-12'"}) {
        SCOPED_TRACE(wrong);
        const Outcome usage = RunProgram(dir, SKELLAN_ARCHIVE_BINARY, wrong, archive);
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_EQ(Lines(usage.err), 1) << usage.err;
        EXPECT_NE(usage.err.find("not a UTC date and time"), std::string::npos) << usage.err;
    }
    const Outcome missing =
        RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "import " + Quoted(dir.File("none.txt")), archive);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.txt"), std::string::npos) << missing.err;
}

TEST(ArchiveCliErrorsTest, SaysWhyAServerCannotBeUsedOnOneLineWithoutItsPassword) {
    TempDir dir;
    for (const char* target : {"postgresql://ham:s3cret@/ao7?host=/nonexistent/folder,/nor/this",
                               "postgresql://ham:s3c%zzret@club/ao7",
                               "postgresql://ham@/ao7?host=/nonexistent/folder&password=s3cret"}) {
        SCOPED_TRACE(target);
        const Outcome refused = RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "passes", target);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(Lines(refused.err), 1) << refused.err;
        EXPECT_TRUE(
            refused.err.starts_with("skellan-archive: Cannot use the archive \"postgresql://ham@"))
            << refused.err;
        EXPECT_EQ(refused.err.find("s3c"), std::string::npos) << refused.err;
    }
}

}  // namespace
}  // namespace skellan::test
