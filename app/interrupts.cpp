/*
 * Installs a SIGINT and SIGTERM handler. While a CountedInterrupts lives, the handler only counts
 * the signal. Otherwise it hands the signal to the handler installed before, or restores the
 * default action and raises the signal again to end the program. HandleInterrupts installs after
 * RemoveUncommittedFilesOnInterrupt, so those handlers become the previous ones. CountedInterrupts
 * saves and restores the counting flag, so instances can nest.
 */
#include "interrupts.h"

#include <atomic>
#include <csignal>

#include "skellan/files/atomic_file.h"

namespace skellan::cli {
namespace {

// A signal handler may touch only lock-free atomics, so the build stops if these are not.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::atomic<bool> gCounting{false};
std::atomic<int> gInterrupts{0};
// What SIGINT and SIGTERM did before: remove the uncommitted files and end the program.
std::atomic<void (*)(int)> gPreviousInt{SIG_DFL};
std::atomic<void (*)(int)> gPreviousTerm{SIG_DFL};

extern "C" void OnInterrupt(int signalNumber) {
    if (gCounting.load()) {
        gInterrupts.fetch_add(1);
        return;
    }
    void (*previous)(int) = (signalNumber == SIGINT ? gPreviousInt : gPreviousTerm).load();
    if (previous != SIG_DFL && previous != SIG_IGN && previous != SIG_ERR) {
        previous(signalNumber);
        return;
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void Install(int signalNumber, std::atomic<void (*)(int)>& previous) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, &old);
    // Installing twice must not record OnInterrupt as its own previous handler, which would call
    // itself forever.
    if (old.sa_handler != OnInterrupt) {
        previous.store(old.sa_handler);
    }
}

}  // namespace

void HandleInterrupts() {
    RemoveUncommittedFilesOnInterrupt();
    Install(SIGINT, gPreviousInt);
    Install(SIGTERM, gPreviousTerm);
}

int Interrupts() {
    return gInterrupts.load();
}

CountedInterrupts::CountedInterrupts() : wasCounting_(gCounting.exchange(true)) {}

CountedInterrupts::~CountedInterrupts() {
    gCounting.store(wasCounting_);
}

}  // namespace skellan::cli
