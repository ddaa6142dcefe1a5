// Speed of DecodeLog and SaveReport beside the floor of simply reading the log: the
// same file read in the same chunks with a memchr line count. Prints the ratios at the
// end. The log size in MB comes from SKELLAN_BENCH_MB (default 100).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/log_reader.h"

namespace {

namespace fs = std::filesystem;

// The one generated log that all three benchmarks read. `bytes` is the exact size written and is
// the basis of every throughput figure; `folder` is deleted at the end of main.
struct BenchLog {
    fs::path folder;
    std::string path;
    std::int64_t bytes = 0;
};

// Frames of six rows as a receiver writes them: mostly telemetry, some slashed zeros,
// chatter between frames and now and then a line cut short by fading.
BenchLog& Log() {
    // A function-local static, so the log is generated once, on the first call. main calls Log()
    // before running any benchmark, so generating it is never timed.
    static BenchLog log = [] {
        const char* mb = std::getenv("SKELLAN_BENCH_MB");
        // SKELLAN_BENCH_MB=5 gives 5,000,000 bytes. Whole frames are written until the total
        // reaches this, so the file can overrun it by up to one frame.
        const std::int64_t target = (mb ? std::atoll(mb) : 100) * 1000 * 1000;
        BenchLog made;
        made.folder =
            fs::temp_directory_path() / ("skellan-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(made.folder);
        made.path = (made.folder / "bench.txt").string();
        std::FILE* file = std::fopen(made.path.c_str(), "wb");
        // The fixed seed makes the log identical on every run, so timings from different runs
        // compare.
        std::mt19937 random(42);
        std::string chunk;
        char group[8];
        for (std::int64_t frame = 0; made.bytes < target; ++frame) {
            chunk.clear();
            for (int row = 0; row < 6; ++row) {
                std::string line;
                for (int g = 0; g < 10; ++g) {
                    // Each group is 7 characters: '-', the row digit, the group digit and a number
                    // from 790 to 989. `group[8]` leaves room for the terminator, and ten groups
                    // make a 70-character line.
                    std::snprintf(group, sizeof group, "-%d%d%03u", row, g,
                                  static_cast<unsigned>(790 + random() % 200));
                    line += group;
                }
                // About one line in 50 is cut to between 0 and 59 characters, always shorter than
                // a full line.
                if (random() % 50 == 0) {
                    line.resize(random() % 60);
                }
                // On frames 1, 5, 9 and so on, every '0' after the first character becomes byte
                // 0xD8. The leading '-' is skipped.
                if (frame % 4 == 1) {
                    for (std::size_t i = 1; i < line.size(); ++i) {
                        if (line[i] == '0') {
                            line[i] = '\xD8';
                        }
                    }
                }
                chunk += line + "\r\n";
            }
            // Frames 0, 10, 20 and so on are followed by two chatter lines.
            if (frame % 10 == 0) {
                chunk += "RYRYRYRYRYRYRYRY\r\nHI HI TLM\r\n";
            }
            std::fwrite(chunk.data(), 1, chunk.size(), file);
            made.bytes += static_cast<std::int64_t>(chunk.size());
        }
        std::fclose(file);
        return made;
    }();
    return log;
}

void LineCountFloor(benchmark::State& state) {
    const BenchLog& log = Log();
    std::vector<char> buffer(skellan::LogReader::kChunkSize);  // the decoder's own chunk size
    for (auto _ : state) {
        std::FILE* file = std::fopen(log.path.c_str(), "rb");
        // Turning off stdio buffering lets each fread fill `buffer` directly, with no stdio buffer
        // in between.
        std::setvbuf(file, nullptr, _IONBF, 0);
        std::int64_t lines = 0;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
            const char* p = buffer.data();
            const char* end = p + got;
            // Only '\n' bytes are counted, so a line split across two chunks is still counted
            // once.
            while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
                ++lines, ++p;
            }
        }
        std::fclose(file);
        benchmark::DoNotOptimize(lines);
    }
    // This sets the bytes_per_second counter that RatioReporter reads.
    state.SetBytesProcessed(state.iterations() * log.bytes);
}

void DecodeLog(benchmark::State& state) {
    const BenchLog& log = Log();
    skellan::NullDisplay display;
    for (auto _ : state) {
        // A fresh module for each iteration, so every decode starts from empty state.
        skellan::Module1 module;
        module.CurrentLogPath = log.path;
        // A truthy result from DecodeLog is taken as a failure.
        if (skellan::DecodeLog(module, display)) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(module.CompleteLineCount);
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
}

void SaveReport(benchmark::State& state) {
    const BenchLog& log = Log();
    skellan::NullDisplay display;
    skellan::Module1 module;
    module.CurrentLogPath = log.path;
    // The log is decoded once, outside the timed loop, so only SaveReport is timed. Its throughput
    // is still measured against the log's size, so its ratio is on the same scale as the floor.
    skellan::DecodeLog(module, display);
    for (auto _ : state) {
        if (skellan::SaveReport(module).error) {
            state.SkipWithError("report failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
}

// MinTime makes each run's name end in "/min_time:2.000". main looks up the floor by that full
// name, so the two must match.
BENCHMARK(LineCountFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DecodeLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SaveReport)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers every run's throughput for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Prints as usual, then keeps each run's bytes_per_second under its full name. A later run
    // with the same name overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) {
                throughput[run.benchmark_name()] = found->second.value;
            }
        }
    }
    std::map<std::string, double> throughput;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::cout << "log: " << Log().bytes / 1e6 << " MB\n";
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // operator[] gives 0 when the name is missing, and then every ratio prints as 0.00.
    const double floor = reporter.throughput["LineCountFloor/min_time:2.000"];
    for (const auto& [name, bytesPerSecond] : reporter.throughput) {
        std::printf("%-32s %8.0f MB/s  %5.2f of the floor\n", name.c_str(), bytesPerSecond / 1e6,
                    floor > 0 ? bytesPerSecond / floor : 0.0);
    }
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload reports a failed removal there instead of throwing.
    fs::remove_all(Log().folder, ignored);
    return 0;
}
