// SIGINT and SIGTERM are counted while work can stop on them, and otherwise end the program
// as they did, leaving no temporary file behind.
#include "interrupts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <variant>

#include "skellan/files/atomic_file.h"
#include "test_support.h"

namespace skellan::cli {
namespace {

int TemporaryFilesIn(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        count += entry.path().filename().string().starts_with(".skellan-") ? 1 : 0;
    }
    return count;
}

// In a child: counts two signals in nested scopes, then gets a third outside them while
// writing a file. Exits 1 to 4 where it went wrong.
[[noreturn]] void CountThenEnd(const std::string& target, int signalNumber) {
    HandleInterrupts();
    auto created = AtomicFile::Create(target, "write the report");
    if (!std::holds_alternative<std::unique_ptr<AtomicFile>>(created)) {
        _exit(1);
    }
    {
        const CountedInterrupts outer;
        std::raise(signalNumber);
        { const CountedInterrupts inner; }
        std::raise(signalNumber);  // still counted: the outer scope lives on
        if (Interrupts() != 2) {
            _exit(2);
        }
    }
    if (Interrupts() != 2) {
        _exit(3);
    }
    std::raise(signalNumber);
    _exit(4);
}

TEST(Interrupts, CountedWhileAskedAndOtherwiseEndTheProgramLeavingNoTemporaryFile) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        skellan::test::TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CountThenEnd(dir.File("pass.tlm"), signalNumber);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
            << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "");
        EXPECT_EQ(TemporaryFilesIn(dir.path()), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.File("pass.tlm")));
    }
}

}  // namespace
}  // namespace skellan::cli
