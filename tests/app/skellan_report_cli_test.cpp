/*
 * Runs the skellan-report binary as a child process and checks its exit code, standard output,
 * standard error and the files it writes beside its input. RunReport goes through the shell with
 * popen, so its arguments must already be quoted and may carry redirections such as >/dev/full.
 * Process starts the binary with posix_spawn and no shell, so a test can signal it, poll whether
 * it still runs and read its peak memory with wait4. Every test makes its own TempDir, and the
 * tests that need large files build them mostly from holes and skip when free space is short.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pass_generator.h"
#include "skellan/version.h"
#include "test_support.h"

namespace {

using skellan::test::ReadFile;
using skellan::test::TelemetryLine;
using skellan::test::TempDir;
using skellan::test::WriteFile;

// exitCode is -1 when the child did not exit normally, for instance when it was killed by a
// signal.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs skellan-report with the arguments, already quoted for the shell.
Outcome RunReport(const TempDir& dir, const std::string& arguments) {
    // popen gives one pipe only, so stderr goes to a file that is read after the child ends; the
    // shell's > truncates it, so err holds only this run's messages.
    const std::string errFile = dir.File("stderr.out");
    const std::string command =
        std::string("'") + SKELLAN_REPORT_BINARY + "' " + arguments + " 2>'" + errFile + "'";
    // The command runs under /bin/sh, which is why paths are single-quoted and why callers can
    // append their own redirections.
    FILE* pipe = popen(command.c_str(), "r");
    Outcome run{-1, "", ""};
    char buffer[4096];
    // All of stdout is read before pclose; a child with more output than the pipe holds would
    // otherwise block, and pclose would wait for it forever.
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, got);
    }
    // pclose waits for the shell and returns its wait status, which carries the program's exit
    // code because the program is the last command.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    return run;
}

// The quoting does not escape anything, so the path must contain no single quote.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// skellan-report started directly, so that the test can signal it and read its peak memory.
class Process {
  public:
    // argv points into the caller's strings, which only need to live until posix_spawn returns;
    // argv[0] is the binary path itself, and the list ends with nullptr as execve requires.
    explicit Process(const std::vector<std::string>& arguments,
                     const std::string& output = "/dev/null") {
        std::vector<char*> argv{const_cast<char*>(SKELLAN_REPORT_BINARY)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, stdout goes to output, created or truncated with mode 0600, and stderr
        // goes to /dev/null. The default output of /dev/null discards both, which suits runs where
        // only the status or the memory matters.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The child gets this process's environment unchanged; a failed spawn is recorded as a
        // test failure, but the test goes on.
        EXPECT_EQ(
            posix_spawn(&pid_, SKELLAN_REPORT_BINARY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    void Signal(int signalNumber) const { kill(pid_, signalNumber); }

    // WNOWAIT looks at the child's state without reaping it, so Wait can still collect the status
    // and rusage later; si_pid stays 0 while the child has not exited. The result is false once
    // the child has ended or if waitid fails.
    bool Running() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // The wait status and the peak resident memory in KiB. The kernel counts in it the
    // memory of this process, which the child was started from: keep this one lean.
    std::pair<int, long> Wait() const {
        int status = 0;
        rusage usage{};
        // wait4 blocks until the child ends and reaps it, so call it once per Process; on Linux
        // ru_maxrss is counted in KiB.
        wait4(pid_, &status, 0, &usage);
        return {status, usage.ru_maxrss};
    }

  private:
    // Stays -1 until posix_spawn fills it in.
    pid_t pid_ = -1;
};

// A log whose one complete line goes on for `bytes`, mostly a hole in the file, so that it
// costs no disk until it is read.
void WriteLongLineLog(const std::string& path, std::uint64_t bytes) {
    // The telemetry line is written with no line end, resize_file pads the file with zero bytes up
    // to `bytes`, and the CRLF appended afterwards closes the line. With 1 GiB the file holds 1
    // GiB + 2 bytes in one line; `bytes` must exceed the line's length, or resize_file would cut
    // the line instead.
    WriteFile(path, TelemetryLine(1, {0, 760, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::filesystem::resize_file(path, bytes);
    // Append mode puts the CRLF after the hole, at the file's end.
    FILE* file = std::fopen(path.c_str(), "ab");
    std::fputs("\r\n", file);
    std::fclose(file);
}

// Requires strictly more than `bytes` available to this user on the filesystem that holds the
// folder.
bool HasFreeSpace(const TempDir& dir, std::uint64_t bytes) {
    return std::filesystem::space(dir.path()).available > bytes;
}

TEST(SkellanReport, WritesTheReportOfTheExampleLog) {
    TempDir dir;
    const std::string log = dir.File("pass.txt");
    // The example log is copied so that the report, written beside the log, lands in the temporary
    // folder.
    std::filesystem::copy_file(SKELLAN_EXAMPLE_LOG, log);
    const Outcome run = RunReport(dir, Quoted(log));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // stdout names the log, then three spaces and the count of complete lines, then the report
    // path, which is the log's path with .txt replaced by .tlm.
    EXPECT_EQ(run.out, log + "   (71 complete lines)\n" + dir.File("pass.tlm") + "\n");
    const std::string report = ReadFile(dir.File("pass.tlm"));
    EXPECT_EQ(report.rfind("Skellan\r\n", 0), 0u);
    // The report must hold no 0xD8 byte anywhere.
    EXPECT_EQ(report.find("\xD8"), std::string::npos);
}

TEST(SkellanReport, AccumulatesAcrossLogsAndReportsTheLast) {
    TempDir dir;
    WriteFile(dir.File("a.txt"), TelemetryLine(1, {0, 760, 0, 0, 0, 0, 0, 0, 0, 0}) + "\r\n");
    // The second line of b.txt has no CRLF after it.
    WriteFile(dir.File("b.txt"), TelemetryLine(1, {0, 900, 0, 0, 0, 0, 0, 0, 0, 0}) + "\r\n" +
                                     TelemetryLine(1, {0, 901, 0, 0, 0, 0, 0, 0, 0, 0}));
    const Outcome run = RunReport(dir, Quoted(dir.File("a.txt")) + " " + Quoted(dir.File("b.txt")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dir.File("b.txt") + "   (2 complete lines)\n" + dir.File("b.tlm") + "\n");
    const std::string report = ReadFile(dir.File("b.tlm"));
    EXPECT_NE(report.find("Battery Voltage      : 14.00 V\r\n"), std::string::npos);
    EXPECT_NE(report.find("-11900-"), std::string::npos);
    EXPECT_EQ(report.find("-11760-"), std::string::npos);
    // Only the last log's report is written; none is made for a.txt.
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

    // The report path of a .tlm log would be the log itself, so the run is refused with exit 1 and
    // the file keeps its bytes.
    WriteFile(dir.File("pass.tlm"), "log named like a report\n");
    run = RunReport(dir, Quoted(dir.File("pass.tlm")));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("the report would replace the log itself"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("pass.tlm")), "log named like a report\n");

    // A line that is no telemetry still exits 0 with 0 complete lines, and the warning must be the
    // first thing on stderr.
    WriteFile(dir.File("shifted.txt"), "AQQQQQAQWERTAPPPPPAQQQQQ\r\n");
    run = RunReport(dir, Quoted(dir.File("shifted.txt")));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              dir.File("shifted.txt") + "   (0 complete lines)");
    EXPECT_EQ(run.err.rfind("skellan-report: " + dir.File("shifted.txt") +
                                ": Its telemetry was received in letters shift",
                            0),
              0u);

    const std::string fifo = dir.File("pipe.txt");
    // The log is a FIFO with no writer, and it must be refused before any open, which would block
    // the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run = RunReport(dir, Quoted(fifo));  // no writer: opening it for reading would block
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "skellan-report: Cannot read the log \"" + fifo + "\": not a regular file\n");

    WriteFile(dir.File("fine.txt"), TelemetryLine(1, {}) + "\r\n");
    // Writes to /dev/full fail with ENOSPC, so the failure shows up on stdout and the run exits 1.
    run = RunReport(dir, Quoted(dir.File("fine.txt")) + " >/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "skellan-report: cannot write to standard output: No space left on device\n");

    // No arguments and an unknown option both exit 2 with usage on stderr, while --help puts usage
    // on stdout and exits 0.
    run = RunReport(dir, "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage: skellan-report "), std::string::npos);
    run = RunReport(dir, "--bogus x.txt");
    EXPECT_EQ(run.exitCode, 2);
    run = RunReport(dir, "--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("usage: skellan-report "), std::string::npos);
    run = RunReport(dir, "--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "skellan-report " SKELLAN_VERSION "\n");
}

TEST(SkellanReport, DecodesARecordingAsItsLog) {
    TempDir dir;
    const std::string text = "RYRYRYRYRY\r\n" +
                             TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581}) +
                             "\r\nQRM\r\n";
    skellan::test::FskSettings settings;
    settings.snrDb = 12;
    ASSERT_TRUE(skellan::test::WriteAudio(
        dir.File("pass.wav"),
        skellan::test::Modulate(skellan::test::TeleprinterCodes(text), settings),
        settings.sampleRate, skellan::test::AudioFormat::kWavPcm16));
    Outcome run = RunReport(dir, Quoted(dir.File("pass.wav")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dir.File("pass.wav.txt") + "   (1 complete lines)\n" + dir.File("pass.wav") +
                           ": 1 telemetry lines decoded, 0 withheld as unsure\n" +
                           dir.File("pass.tlm") + "\n");
    EXPECT_EQ(
        skellan::test::WithoutReceivePrefixes(ReadFile(dir.File("pass.wav.txt"))),
        "Skellan receiver " SKELLAN_VERSION " | recording pass.wav | start unknown\r\n" + text);
    EXPECT_NE(ReadFile(dir.File("pass.tlm")).find("Battery Voltage      : 13.96 V"),
              std::string::npos);

    // Cut short, as by a recorder that crashed: what it holds is decoded, and a warning
    // says where it ends.
    const std::string whole = ReadFile(dir.File("pass.wav"));
    // Keeps 9/10 of the bytes, header included.
    WriteFile(dir.File("cut.wav"), whole.substr(0, whole.size() * 9 / 10));
    run = RunReport(dir, Quoted(dir.File("cut.wav")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "skellan-report: " + dir.File("cut.wav") +
                           ": the file is cut short (truncated): decoded up to 0:00:13\n");
    EXPECT_NE(skellan::test::WithoutReceivePrefixes(ReadFile(dir.File("cut.wav.txt")))
                  .find(text.substr(0, text.size() - 5)),
              std::string::npos);

    // Audio of nothing but noise, and a file that is no audio at all: an error each, and
    // nothing written.
    std::vector<float> noise(8000 * 15);
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0, 0.1f);
    for (float& sample : noise) {
        sample = gauss(random);
    }
    ASSERT_TRUE(skellan::test::WriteAudio(dir.File("noise.wav"), noise, 8000,
                                          skellan::test::AudioFormat::kWavPcm16));
    WriteFile(dir.File("notes.ogg"), "not audio at all\n");
    for (const char* name : {"noise.wav", "notes.ogg"}) {
        run = RunReport(dir, Quoted(dir.File(name)));
        EXPECT_EQ(run.exitCode, 1) << name;
        EXPECT_NE(run.err.find(dir.File(name)), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(name) + ".txt")));
    }
    // After the loop, run holds the notes.ogg outcome, so only that file is checked for this
    // wording.
    EXPECT_NE(run.err.find("not an audio file"), std::string::npos) << run.err;
}

// What stood beside the log or recording keeps its bytes; the output takes a free name,
// and saying so on stderr. Skellan's own earlier output is replaced, not piled up.
TEST(SkellanReport, NeverReplacesTheUsersFiles) {
    TempDir dir;
    const std::string row = TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581});
    skellan::test::FskSettings settings;
    settings.snrDb = 12;
    ASSERT_TRUE(skellan::test::WriteAudio(
        dir.File("pass.wav"),
        skellan::test::Modulate(skellan::test::TeleprinterCodes("RYRY\r\n" + row + "\r\n"),
                                settings),
        settings.sampleRate, skellan::test::AudioFormat::kWavPcm16));
    WriteFile(dir.File("pass.wav.txt"), "my notes\n");
    // pass.tlm is made from this teletype log, so it is Skellan's own report but of another log,
    // and pass.wav's report would take the same name.
    WriteFile(dir.File("pass.txt"), row + "\r\n" + row + "\r\n");  // the teletype's log
    ASSERT_EQ(RunReport(dir, Quoted(dir.File("pass.txt"))).exitCode, 0);
    const std::string teletypeReport = ReadFile(dir.File("pass.tlm"));
    WriteFile(dir.File("samples.csv"), "my table\n");

    // A second run must reuse the -2 names, replacing Skellan's own earlier output rather than
    // making -3 files, as the checks after the loop confirm.
    for (int run = 0; run < 2; ++run) {
        const Outcome out = RunReport(
            dir, "--csv " + Quoted(dir.File("samples.csv")) + " " + Quoted(dir.File("pass.wav")));
        ASSERT_EQ(out.exitCode, 0) << out.err;
        EXPECT_EQ(out.err,
                  "skellan-report: wrote pass.wav-2.txt: pass.wav.txt exists and is not "
                  "Skellan's\n"
                  "skellan-report: wrote pass-2.tlm: pass.tlm is the report of another log\n"
                  "skellan-report: wrote samples-2.csv: samples.csv exists and is not "
                  "Skellan's\n");
        EXPECT_EQ(out.out, dir.File("pass.wav-2.txt") + "   (1 complete lines)\n" +
                               dir.File("pass.wav") +
                               ": 1 telemetry lines decoded, 0 withheld as unsure\n" +
                               dir.File("pass-2.tlm") + "\n");
    }
    EXPECT_EQ(ReadFile(dir.File("pass.wav.txt")), "my notes\n");
    EXPECT_EQ(ReadFile(dir.File("pass.tlm")), teletypeReport);
    EXPECT_EQ(ReadFile(dir.File("samples.csv")), "my table\n");
    EXPECT_NE(ReadFile(dir.File("pass.wav-2.txt")).find(row), std::string::npos);
    EXPECT_NE(ReadFile(dir.File("pass-2.tlm")).find(row), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("pass.wav-3.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("pass-3.tlm")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("samples-3.csv")));
}

TEST(SkellanReport, FollowsALogUntilInterrupted) {
    TempDir dir;
    const std::string log = dir.File("live.txt");
    const std::string first = TelemetryLine(1, {0, 760, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string second = TelemetryLine(5, {0, 761, 0, 0, 0, 0, 0, 0, 0, 0});
    // The log starts with one complete line and only the first 20 characters of the next, so the
    // second row is complete only after the append below.
    WriteFile(log, first + "\r\n" + second.substr(0, 20));
    Process run({"--follow", log}, dir.File("out.txt"));
    const auto printedLines = [&] {
        const std::string out = ReadFile(dir.File("out.txt"));
        return std::count(out.begin(), out.end(), '\n');
    };
    // Each wait also ends if the child exits, so a crashed child cannot hang the test.
    while (printedLines() < 1 && run.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FILE* file = std::fopen(log.c_str(), "ab");
    std::fputs((second.substr(20) + "\r\n").c_str(), file);
    std::fclose(file);
    while (printedLines() < 2 && run.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGINT must end following with a normal exit 0, after which the summary is printed and
    // live.tlm is written.
    run.Signal(SIGINT);
    const int status = run.Wait().first;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = ReadFile(dir.File("out.txt"));
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "row 1: -Z Axis Sensor 1.57 deg, Battery Voltage 14.00 V, 1/2 Batt Voltage 0.00 V, "
              "28 Reg Voltage 0.00 V, 10 Reg Voltage 0.00 V, 9 Reg Voltage 0.00 V, Ch. Reg #1 "
              "Voltage 0.00 V, Ch. Reg #2 Voltage 0.00 V, ZERO REF 0.00 V, Pw Out 2304 Beacon "
              "0.00 mW");
    // The value 761 prints as 14.01 V, where 760 printed as 14.00 V, and the row number comes from
    // TelemetryLine's first argument.
    EXPECT_NE(out.find("\nrow 5: -Z Axis Sensor 1.57 deg, Battery Voltage 14.01 V"),
              std::string::npos);
    EXPECT_NE(out.find("\n" + log + "   (2 complete lines)\n" + dir.File("live.tlm") + "\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir.File("live.tlm")).find(second + "\r\n"), std::string::npos);
}

TEST(SkellanReport, MemoryStaysFlatWhateverTheInput) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip is decided at compile time, so the rest of the body is still compiled but never
    // runs.
    GTEST_SKIP() << "under AddressSanitizer the peak is the sanitizer's, not the program's";
#endif
    TempDir dir;
    constexpr std::uint64_t kGiB = 1ull << 30;
    if (!HasFreeSpace(dir, 3 * kGiB)) {
        GTEST_SKIP() << "needs 3 GiB free beside the temporary folder";
    }
    WriteFile(dir.File("small.txt"), TelemetryLine(1, {}) + "\r\n");
    // The decoder's memory: storing gigabytes in the archive as well would only take time.
    const long base = Process({"--no-archive", dir.File("small.txt")}).Wait().second;

    // A line of 1 GiB that the report must copy whole.
    WriteLongLineLog(dir.File("long.txt"), kGiB);
    // 2 GiB without a line end, and many short lines.
    WriteFile(dir.File("zeros.txt"), "");
    // 2 GiB of zero bytes with no line end, all hole.
    std::filesystem::resize_file(dir.File("zeros.txt"), 2 * kGiB);
    {
        // Written a frame at a time: Linux counts the memory of this process, which the child
        // starts from, in the child's peak.
        FILE* file = std::fopen(dir.File("short.txt").c_str(), "wb");
        // 300000 lines whose row numbers cycle from 0 to 5.
        for (int k = 0; k < 300000; ++k) {
            std::fputs((TelemetryLine(k % 6, {}) + "\r\n").c_str(), file);
        }
        std::fclose(file);
    }

    for (const char* name : {"long.txt", "zeros.txt", "short.txt"}) {
        const auto [status, peak] = Process({"--no-archive", dir.File(name)}).Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
        // Each input may raise the peak by under 8 × 1024 KiB, or 8 MiB, above the baseline,
        // against inputs of 1 to 2 GiB.
        EXPECT_LT(peak - base, 8 * 1024) << name << ": " << peak << " KiB against " << base;
    }
    const std::string report = dir.File("long.tlm");
    // A report larger than 1 GiB shows that the long line was copied whole, not cut.
    EXPECT_GT(std::filesystem::file_size(report), kGiB);
    FILE* file = std::fopen(report.c_str(), "rb");
    std::string start(200, '\0');
    // Only the first 200 bytes are read, and the string shrinks to what fread returned, so the
    // check never loads the whole report.
    start.resize(std::fread(start.data(), 1, start.size(), file));
    std::fclose(file);
    EXPECT_NE(start.find(TelemetryLine(1, {0, 760, 0, 0, 0, 0, 0, 0, 0, 0})), std::string::npos);
}

TEST(SkellanReport, AnInterruptedSaveLeavesNoTemporaryFile) {
    TempDir dir;
    // 2ull << 30 is 2 GiB.
    if (!HasFreeSpace(dir, 2ull << 30)) {
        GTEST_SKIP() << "needs 2 GiB free beside the temporary folder";
    }
    WriteLongLineLog(dir.File("pass.txt"), 1ull << 30);  // long enough to be caught saving
    WriteFile(dir.File("pass.tlm"), "earlier report");
    // Counts the names in the folder that end in .tmp, which is how a save in progress is seen.
    const auto temporaryFiles = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            count += entry.path().filename().string().ends_with(".tmp") ? 1 : 0;
        }
        return count;
    };
    // SIGINT and SIGTERM each run against the same log and earlier report.
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        Process run({dir.File("pass.txt")});
        // Polls every millisecond until a temporary file appears, so the signal lands during the
        // save.
        while (temporaryFiles() == 0 && run.Running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // If the child already ended, the signal would prove nothing, so the test stops here.
        ASSERT_TRUE(run.Running()) << "the save ended before it could be interrupted";
        run.Signal(signalNumber);
        const int status = run.Wait().first;
        // The child must die by the very signal it was sent, not exit normally, and leave no .tmp
        // behind. The earlier pass.tlm must keep its bytes.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(temporaryFiles(), 0);
        EXPECT_EQ(ReadFile(dir.File("pass.tlm")), "earlier report");
    }
}

}  // namespace
