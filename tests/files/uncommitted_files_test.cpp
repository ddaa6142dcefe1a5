// The temporary files of AtomicFile when a signal ends the program: whatever thread the
// signal arrives on, and whenever it arrives, none is left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "skellan/files/atomic_file.h"
#include "test_support.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;

int TemporaryFilesIn(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.path().filename().string().starts_with(".skellan-") ? 1 : 0;
    }
    return count;
}

// Creates, writes and drops temporary files for ever, in folders whose paths differ in
// length, so that a path read while it is being replaced would show.
[[noreturn]] void WriteWithoutEnd(const fs::path& folder) {
    for (unsigned i = 0;; ++i) {
        const fs::path target = folder / std::string(1 + i % 40, 'd') / "pass.tlm";
        auto created = AtomicFile::Create(target.string(), "write the report");
        if (auto* file = std::get_if<std::unique_ptr<AtomicFile>>(&created)) {
            (*file)->Write("report");
        }
    }
}

TEST(UncommittedFiles, ASignalOnAnotherThreadLeavesNoTemporaryFile) {
    test::TempDir dir;
    for (int length = 1; length <= 40; ++length) {
        fs::create_directory(dir.path() / std::string(length, 'd'));
    }
    std::mt19937 random(7);
    for (int run = 0; run < 60; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RemoveUncommittedFilesOnInterrupt();
            std::thread([&] { WriteWithoutEnd(dir.path()); }).detach();
            for (;;) {
                pause();  // the signal comes to this thread, which holds nothing back
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 3000));
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        ASSERT_EQ(TemporaryFilesIn(dir.path()), 0) << "after run " << run;
    }
}

TEST(UncommittedFiles, RemovedWhileOtherThreadsComeAndGo) {
    test::TempDir dir;
    for (int length = 1; length <= 40; ++length) {
        fs::create_directory(dir.path() / std::string(length, 'd'));
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (unsigned i = 0; i < 5000; ++i) {
            const fs::path target = dir.path() / std::string(1 + i % 40, 'd') / "pass.tlm";
            auto created = AtomicFile::Create(target.string(), "write the report");
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AtomicFile>>(created));
        }
        done = true;
    });
    while (!done) {
        RemoveUncommittedFiles();  // a read of a freed path shows under the sanitizers
    }
    writer.join();
    EXPECT_EQ(TemporaryFilesIn(dir.path()), 0);

    // A file whose temporary file was removed cannot be committed, and its slot is free
    // again afterwards.
    for (int i = 0; i < 20; ++i) {
        auto created = AtomicFile::Create(dir.File("pass.tlm"), "write the report");
        AtomicFile& file = *std::get<std::unique_ptr<AtomicFile>>(created);
        ASSERT_TRUE(fs::exists(file.temporaryPath()));
        RemoveUncommittedFiles();
        EXPECT_FALSE(fs::exists(file.temporaryPath())) << i;
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_FALSE(fs::exists(dir.File("pass.tlm")));
}

TEST(UncommittedFiles, TheJournalOfADatabaseWrittenIntoOneGoesWithIt) {
    test::TempDir dir;
    auto created = AtomicFile::Create(dir.File("copy.sqlite"), "write the backup");
    AtomicFile& file = *std::get<std::unique_ptr<AtomicFile>>(created);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        test::WriteFile(file.temporaryPath() + suffix, "journal");
    }
    test::WriteFile(dir.File("copy.sqlite-journal"), "someone else's");
    RemoveUncommittedFiles();
    EXPECT_EQ(TemporaryFilesIn(dir.path()), 0);
    EXPECT_TRUE(fs::exists(dir.File("copy.sqlite-journal")));
}

// A program killed outright leaves its temporary file; the next one to write beside it
// removes it, but never one that a running program still writes.
TEST(UncommittedFiles, WhatAKilledProgramLeftIsRemovedByTheNext) {
    test::TempDir dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const char* name : {".skellan-killed01.tmp", ".skellan-killed01.tmp-wal"}) {
        test::WriteFile(dir.File(name), "left behind");
        fs::last_write_time(dir.File(name), old);
    }
    auto running = AtomicFile::Create(dir.File("a.csv"), "write the samples");
    AtomicFile& held = *std::get<std::unique_ptr<AtomicFile>>(running);
    fs::last_write_time(held.temporaryPath(), old);  // a slow writer, still alive
    test::WriteFile(dir.File(".skellan-notes.txt"), "not ours");
    auto next = AtomicFile::Create(dir.File("b.csv"), "write the samples");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AtomicFile>>(next));
    EXPECT_FALSE(fs::exists(dir.File(".skellan-killed01.tmp")));
    EXPECT_FALSE(fs::exists(dir.File(".skellan-killed01.tmp-wal")));
    EXPECT_TRUE(fs::exists(held.temporaryPath()));
    EXPECT_TRUE(fs::exists(dir.File(".skellan-notes.txt")));
}

}  // namespace
}  // namespace skellan
