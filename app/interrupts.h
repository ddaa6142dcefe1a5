#pragma once

namespace skellan::cli {

// What a program ended by SIGINT or SIGTERM exits with, as a shell reports it.
inline constexpr int kInterrupted = 130;

// SIGINT and SIGTERM end the program at once, removing its uncommitted files, except while
// a CountedInterrupts lives: then they are only counted, for work that stops cleanly.
// SIGHUP keeps ending the program.
void HandleInterrupts();

// How many SIGINT and SIGTERM came while they were counted.
int Interrupts();

class CountedInterrupts {
  public:
    CountedInterrupts();
    ~CountedInterrupts();
    CountedInterrupts(const CountedInterrupts&) = delete;
    CountedInterrupts& operator=(const CountedInterrupts&) = delete;

  private:
    bool wasCounting_;
};

}  // namespace skellan::cli
