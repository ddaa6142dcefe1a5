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
#include <vector>

#include "archive_stores.h"
#include "shell_words.h"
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

// A program started with the archive and station of the test, its output in files, so that
// several run at once and the test can signal them.
class Started {
  public:
    Started(const std::string& binary, const std::vector<std::string>& arguments,
            const std::string& archive, const std::string& out, const std::string& err) {
        pid_ = fork();
        if (pid_ == 0) {
            ::setenv("SKELLAN_ARCHIVE", archive.c_str(), 1);
            ::setenv("SKELLAN_STATION", "DL0ABC", 1);
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() { Ended(); }

    void Signal(int signalNumber) const { ::kill(pid_, signalNumber); }
    bool Running() const {
        siginfo_t info{};
        return ended_ < 0 &&
               ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Its wait status. A guard against hanging, not a measure: one still running after
    // `guard` is killed and fails the test.
    int Ended(std::chrono::seconds guard = std::chrono::seconds(120)) {
        if (ended_ >= 0) {
            return status_;
        }
        const auto until = std::chrono::steady_clock::now() + guard;
        while (::waitpid(pid_, &status_, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "still running after " << guard.count() << " s";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status_, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ended_ = 1;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    int ended_ = -1;
};

// The exit code, or -1 for a program ended by a signal.
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether another program holds the write lock of a SQLite archive: the first of the
// locks in its WAL index.
bool WriteLockHeld(const std::string& archive) {
    const int descriptor = ::open((archive + "-shm").c_str(), O_RDONLY);
    if (descriptor < 0) {
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 120;
    lock.l_len = 1;
    const bool held = ::fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(descriptor);
    return held;
}

// Whether a program is storing into the archive now: on a file, its write lock; on a
// server, the lock an import holds for its station.
bool StoreUnderWay(Store store, const std::string& target) {
    if (store == Store::Sqlite) {
        return WriteLockHeld(target);
    }
    FILE* pipe = popen(("psql -Atc \"SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
                        "AND granted\" '" +
                        target + "' 2>/dev/null")
                           .c_str(),
                       "r");
    char answer[32] = {};
    const bool read = std::fgets(answer, sizeof answer, pipe) != nullptr;
    pclose(pipe);
    return read && std::atoi(answer) > 0;
}

// 300,000 lines a part, 3,000,000 samples: long enough to be caught storing.
std::string BigLog(int parts = 1) {
    std::string big;
    for (int frame = 0; frame < 50000 * parts; ++frame) {
        big += Frame(FrameValues(frame % 100));
    }
    return big;
}

// Waits, within a guard, until `done` holds or `program` has ended.
template <typename Done>
void AwaitWhileRunning(const Started& program, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && program.Running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int TemporaryFilesIn(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        count += entry.path().filename().string().starts_with(".skellan-") ? 1 : 0;
    }
    return count;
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

class ArchiveCliTest : public ::testing::TestWithParam<Store> {
  protected:
    ArchiveCliTest() : fresh_(GetParam()) {}
    Outcome Archive(const std::string& arguments) {
        return RunProgram(dir_, SKELLAN_ARCHIVE_BINARY, arguments, fresh_.target());
    }
    Outcome Report(const std::string& arguments) {
        return RunProgram(dir_, SKELLAN_REPORT_BINARY, arguments, fresh_.target());
    }
    long long Samples() { return StoredSamples(Archive("passes").out); }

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

TEST_P(ArchiveCliTest, TwentyReportsAtOnceStoreEverySample) {
    constexpr int kReports = 20;
    std::vector<std::unique_ptr<Started>> reports;
    for (int i = 0; i < kReports; ++i) {
        const std::string log = dir_.File("rx" + std::to_string(i) + ".log");
        WriteFile(log, ReceiveLog(Frame(FrameValues(i)), 6 * i));
        reports.push_back(std::make_unique<Started>(
            SKELLAN_REPORT_BINARY, std::vector<std::string>{"--archive", fresh_.target(), log},
            fresh_.target(), dir_.File("out" + std::to_string(i)),
            dir_.File("err" + std::to_string(i))));
    }
    for (int i = 0; i < kReports; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ExitCode(reports[i]->Ended()), 0);
        const std::string err = ReadFile(dir_.File("err" + std::to_string(i)));
        EXPECT_TRUE(err.empty() ||
                    err == "skellan-report: waiting for the archive: another import is running\n")
            << err;
        EXPECT_TRUE(std::filesystem::exists(dir_.File("rx" + std::to_string(i) + ".tlm")));
    }
    EXPECT_EQ(Samples(), kReports * 60);
    EXPECT_EQ(Lines(Archive("export").out), 1 + kReports * 60);
    const Outcome check = Archive("check");
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find(": ok"), std::string::npos) << check.out;
}

// Stopped half way, an import leaves nothing of its source, says what it did and ends as
// an interrupted program does.
TEST_P(ArchiveCliTest, CtrlCEndsABigImportAndLeavesNothingOfIt) {
    const std::string small = dir_.File("early.txt");
    WriteFile(small, ReceiveLog(Frame(FrameValues(0)), 0));
    const std::string big = dir_.File("late.txt");
    WriteFile(big, BigLog());
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        std::filesystem::remove(dir_.File("out"));
        Started import(SKELLAN_ARCHIVE_BINARY, {"import", small, big}, fresh_.target(),
                       dir_.File("out"), dir_.File("err"));
        // Into the big one: storing it, where a SQLite archive shows.
        AwaitWhileRunning(import, [&] {
            std::error_code error;
            return std::filesystem::file_size(dir_.File("out"), error) > 0 && !error &&
                   (GetParam() != Store::Sqlite || WriteLockHeld(fresh_.target()));
        });
        ASSERT_TRUE(import.Running()) << "the import ended before it could be interrupted";
        import.Signal(signalNumber);
        EXPECT_EQ(ExitCode(import.Ended(std::chrono::seconds(10))), 130);
        const std::string out = ReadFile(dir_.File("out"));
        EXPECT_NE(out.find(small + ": "), std::string::npos) << out;
        EXPECT_NE(out.find(" samples added (cancelled)\n"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(dir_.File("err")), "");
        EXPECT_EQ(Samples(), 60);
        EXPECT_EQ(Archive("check").exitCode, 0);
    }
    EXPECT_EQ(Archive("import " + Quoted(big)).exitCode, 0);
    EXPECT_EQ(Samples(), 3000060);
}

// An export or a backup stopped by a signal leaves no hidden file behind.
TEST_P(ArchiveCliTest, AnInterruptedExportOrBackupLeavesNoTemporaryFile) {
    const std::string big = dir_.File("big.txt");
    WriteFile(big, BigLog());
    ASSERT_EQ(Archive("import " + Quoted(big)).exitCode, 0);
    const std::filesystem::path folder = dir_.path() / "out";
    std::filesystem::create_directory(folder);
    const std::string file = (folder / "copy").string();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"export", "--csv", file}, {"backup", file}}) {
        SCOPED_TRACE(command[0]);
        Started run(SKELLAN_ARCHIVE_BINARY, command, fresh_.target(), dir_.File("out.txt"),
                    dir_.File("err.txt"));
        AwaitWhileRunning(run, [&] { return TemporaryFilesIn(folder) > 0; });
        ASSERT_TRUE(run.Running()) << "it ended before it could be interrupted";
        run.Signal(SIGINT);
        const int status = run.Ended(std::chrono::seconds(10));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(TemporaryFilesIn(folder), 0);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// Ctrl-C while following stops a store under way at once; after the first, the report is
// written, and a second stops the last store. Either way the log is said to be not stored.
TEST_P(ArchiveCliTest, FollowingStopsAStoreOnCtrlC) {
    std::string appended;
    for (int frame = 0; frame < 32000; ++frame) {  // 10 MB
        appended += Frame(FrameValues(1 + frame % 100));
    }
    for (const bool whileFollowing : {true, false}) {
        SCOPED_TRACE(whileFollowing ? "a store while following" : "the store after it");
        FreshArchive fresh(GetParam());
        const std::string log = dir_.File("live.txt");
        WriteFile(log, Frame(FrameValues(0)));
        std::filesystem::remove(dir_.File("live.tlm"));
        const std::string outFile = dir_.File("follow.out");
        Started follow(SKELLAN_REPORT_BINARY, {"--follow", "--archive", fresh.target(), log},
                       fresh.target(), outFile, dir_.File("follow.err"));
        const auto stored = [&] {
            return StoredSamples(
                RunProgram(dir_, SKELLAN_ARCHIVE_BINARY, "passes", fresh.target()).out);
        };
        AwaitWhileRunning(follow, [&] { return stored() == 60; });
        ASSERT_TRUE(follow.Running());

        FILE* file = std::fopen(log.c_str(), "ab");
        std::fwrite(appended.data(), 1, appended.size(), file);
        std::fclose(file);
        if (whileFollowing) {
            // The lines printed, and the store of them under way.
            AwaitWhileRunning(follow, [&] { return StoreUnderWay(GetParam(), fresh.target()); });
        } else {
            follow.Signal(SIGINT);
            AwaitWhileRunning(follow, [&] {
                return ReadFile(outFile).find("\n" + dir_.File("live.tlm") + "\n") !=
                       std::string::npos;
            });
        }
        ASSERT_TRUE(follow.Running());
        follow.Signal(SIGINT);
        EXPECT_EQ(ExitCode(follow.Ended(std::chrono::seconds(20))), 130);
        EXPECT_EQ(ReadFile(dir_.File("follow.err")),
                  "skellan-report: interrupted: the log is not stored in the archive; to store "
                  "later: skellan-archive --archive " +
                      skellan::cli::ShellQuoted(fresh.target()) + " import " +
                      skellan::cli::ShellQuoted(log) + "\n");
        EXPECT_NE(ReadFile(outFile).find("\n" + dir_.File("live.tlm") + "\n"), std::string::npos);
        EXPECT_EQ(stored(), 60);
        EXPECT_EQ(RunProgram(dir_, SKELLAN_ARCHIVE_BINARY, "check", fresh.target()).exitCode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveCliTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const auto& info) { return StoreName(info.param); });

// A disk that fills up during an import: the source is not stored, the archive stays sound,
// and it goes in whole once there is room. The shell's file size limit stands for the disk.
TEST(ArchiveCliErrorsTest, AFullDiskStoresNothingOfTheSourceAndSaysWhy) {
    TempDir dir;
    const std::string archive = dir.File("archive.sqlite");
    WriteFile(dir.File("small.txt"), ReceiveLog(Frame(FrameValues(0)), 0));
    ASSERT_EQ(
        RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "import " + Quoted(dir.File("small.txt")), archive)
            .exitCode,
        0);
    const std::string big = dir.File("big.txt");
    WriteFile(big, BigLog());
    const std::string full = "trap '' XFSZ; ulimit -f 2048; exec " + Quoted(SKELLAN_ARCHIVE_BINARY);
    const Outcome failed =
        RunProgram(dir, "/bin/sh", "-c " + Quoted(full + " import " + Quoted(big)), archive);
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find(archive), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out.find(big + ": "), std::string::npos) << "said stored: " << failed.out;
    std::istringstream messages(failed.err);
    for (std::string message; std::getline(messages, message);) {
        EXPECT_TRUE(message.starts_with("skellan-archive: ")) << message;  // one line each
    }

    const Outcome check = RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "check", archive);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(StoredSamples(RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "passes", archive).out), 60);
    EXPECT_EQ(RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "import " + Quoted(big), archive).exitCode,
              0);
    EXPECT_EQ(StoredSamples(RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "passes", archive).out),
              60 + 3000000);
}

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

// Another import holds the archive: the report is written at once, then it waits, says so
// only when it does, and stores.
TEST(ArchiveCliWaitTest, AReportWaitsForAnImportAndStoresItsLog) {
    TempDir dir;
    const std::string archive = dir.File("archive.sqlite");
    const std::string big = dir.File("big.txt");
    WriteFile(big, BigLog(4));
    const std::string waiting =
        "skellan-report: waiting for the archive: another import is running\n";
    Started import(SKELLAN_ARCHIVE_BINARY, {"import", big}, archive, dir.File("import.out"),
                   dir.File("import.err"));
    // Writing: the report's store has to wait for it.
    AwaitWhileRunning(import, [&] { return WriteLockHeld(archive); });
    ASSERT_TRUE(import.Running()) << "the import ended before the report started";
    const std::string small = dir.File("small.txt");
    WriteFile(small, ReceiveLog(Frame(FrameValues(0)), 0));
    const Outcome report = RunProgram(dir, SKELLAN_REPORT_BINARY, Quoted(small), archive);
    EXPECT_EQ(ExitCode(import.Ended()), 0) << ReadFile(dir.File("import.err"));
    EXPECT_EQ(report.exitCode, 0) << report.err;
    EXPECT_TRUE(report.err.empty() || report.err == waiting) << report.err;
    EXPECT_EQ(report.out, small + "   (6 complete lines)\n" + dir.File("small.tlm") + "\n");

    // With nobody else at it, nothing is said.
    const std::string other = dir.File("other.txt");
    WriteFile(other, ReceiveLog(Frame(FrameValues(1)), 60));
    const Outcome alone = RunProgram(dir, SKELLAN_REPORT_BINARY, Quoted(other), archive);
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(StoredSamples(RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "passes", archive).out),
              12000000 + 60 + 60);
    EXPECT_EQ(RunProgram(dir, SKELLAN_ARCHIVE_BINARY, "check", archive).exitCode, 0);
}

// The report stands when the archive cannot store: exit 3 and one line with the archive's
// reason, without a password, and the command that stores the logs later.
TEST(ArchiveCliErrorsTest, AReportTheArchiveCannotStoreIsWrittenAndSaysHowToStoreLater) {
    TempDir dir;
    const std::string notes = dir.File("notes.txt");
    WriteFile(notes, "my notes\n");
    const std::string log = dir.File("my pass.txt");
    WriteFile(log, Frame(FrameValues(0)));
    const std::string server = "postgresql://ham:s3cret@/ao7?host=/nonexistent/folder";
    const struct {
        std::string arguments, environment, reason, later;
    } cases[] = {
        {"--archive " + Quoted(notes), dir.File("unused.sqlite"),
         "Cannot use the archive \"" + notes + "\": it is not a Skellan archive",
         "skellan-archive --archive " + skellan::cli::ShellQuoted(notes) + " import "},
        {"", notes, "Cannot use the archive \"" + notes + "\"", "skellan-archive import "},
        {"--archive " + Quoted(server), notes, "Cannot use the archive \"postgresql://ham@/ao7",
         "skellan-archive --archive 'postgresql://ham@/ao7?host=/nonexistent/folder' import "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove(dir.File("my pass.tlm"));
        const Outcome run =
            RunProgram(dir, SKELLAN_REPORT_BINARY, c.arguments + " " + Quoted(log), c.environment);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, log + "   (6 complete lines)\n" + dir.File("my pass.tlm") + "\n");
        EXPECT_TRUE(std::filesystem::exists(dir.File("my pass.tlm")));
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("skellan-report: " + c.reason)) << run.err;
        EXPECT_TRUE(run.err.ends_with("; to store later: " + c.later +
                                      skellan::cli::ShellQuoted(log) + "\n"))
            << run.err;
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFile(notes), "my notes\n");
    EXPECT_EQ(RunProgram(dir, SKELLAN_REPORT_BINARY, "--no-archive " + Quoted(log), notes).exitCode,
              0);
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
