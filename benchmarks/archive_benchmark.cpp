// Builds years of synthetic passes into an archive and measures what a user waits for:
// how fast passes are stored, how much room they take, and how long a plot of one channel
// over a year and over all time takes to read at screen resolution.
//
//   archive_benchmark [--years N] [--stations N] [--columns N] ARCHIVE
//
// ARCHIVE is a new file or a postgresql:// address of an empty database.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "skellan/archive/archive.h"
#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/utc_time.h"

namespace {

using Clock = std::chrono::steady_clock;
using skellan::UtcSeconds;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The processor time this process has taken: on a machine busy with other work, what the
// work itself cost.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A receive log of one pass: `lines` telemetry lines from `start`, six a minute, each
// channel's reading following the seasons and the pass, with a little noise.
std::string PassLog(UtcSeconds start, int lines, int station, unsigned& noise) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 90);
    const double year = static_cast<double>(start) / (365.25 * 86400);
    for (int i = 0; i < lines; ++i) {
        const UtcSeconds time = start + i * 10;
        const std::string iso = skellan::FormatUtcIso(time);  // 2026-12-12T22:15:00Z
        text += "RX (" + iso.substr(0, 10) + " " + iso.substr(11, 5) + "Z): ";
        const int row = i % 6;
        for (int g = 0; g < 10; ++g) {
            noise = noise * 1664525u + 1013904223u;
            // By the channel the group feeds, so that two rows agree on a channel.
            const int channel = skellan::DecodeTable[row][g].target;
            const double season = 150 * std::sin(2 * M_PI * year + channel * 0.7);
            const double pass = 12 * std::sin(2 * M_PI * i / 90.0 + channel);
            const int raw = std::clamp(
                static_cast<int>(500 + season + pass + station * 3 + (noise >> 29) - 4), 1, 998);
            char group[8];
            std::snprintf(group, sizeof group, "-%d%d%03d", row, g, raw);
            text += group;
        }
        text += "\n";
    }
    return text;
}

std::uint64_t SizeOnDisk(const std::string& target) {
    if (skellan::archive::IsServerAddress(target)) {
        PGconn* connection = PQconnectdb(target.c_str());
        PGresult* result = PQexec(connection, "SELECT pg_database_size(current_database())");
        const std::uint64_t size = std::strtoull(PQgetvalue(result, 0, 0), nullptr, 10);
        PQclear(result);
        PQfinish(connection);
        return size;
    }
    std::uint64_t size = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code error;
        const auto part = std::filesystem::file_size(target + suffix, error);
        size += error ? 0 : part;
    }
    return size;
}

// The median of several timed runs of one plot's reading.
// Wall and processor milliseconds; a server's own processor time is not in the second.
std::pair<double, double> QueryMilliseconds(skellan::archive::Archive& archive, UtcSeconds from,
                                            UtcSeconds to, int columns, const std::string& station,
                                            std::size_t& shown) {
    std::vector<double> runs, cpu;
    for (int run = 0; run < 7; ++run) {
        const auto begin = Clock::now();
        const double cpuBegin = CpuSeconds();
        shown = archive.Series(6, from, to, columns, station).size();
        runs.push_back(Seconds(Clock::now() - begin) * 1000);
        cpu.push_back((CpuSeconds() - cpuBegin) * 1000);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(cpu.begin(), cpu.end());
    return {runs[runs.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    int years = 10, stations = 1, columns = 1000;
    bool queriesOnly = false;
    std::string target;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--years" || argument == "--stations" || argument == "--columns") &&
            i + 1 < argc) {
            (argument == "--years"      ? years
             : argument == "--stations" ? stations
                                        : columns) = std::atoi(argv[++i]);
        } else if (argument == "--queries-only") {
            queriesOnly = true;  // on an archive that an earlier run built
        } else {
            target = argument;
        }
    }
    if (target.empty()) {
        std::cerr << "usage: archive_benchmark [--years N] [--stations N] [--columns N] "
                     "[--queries-only] ARCHIVE\n";
        return 2;
    }
    auto opened = skellan::archive::Archive::Open(target);
    if (auto* error = std::get_if<skellan::archive::ArchiveError>(&opened)) {
        std::cerr << error->what() << "\n";
        return 1;
    }
    std::unique_ptr<skellan::archive::Archive> held =
        std::move(std::get<std::unique_ptr<skellan::archive::Archive>>(opened));
    skellan::archive::Archive& archive = *held;

    // Two to four passes a day, as a station in mid-latitudes hears the satellite, of
    // 70 to 95 lines each.
    const UtcSeconds first = skellan::UtcFromCivil(2016, 1, 1, 0, 0);
    const int days = static_cast<int>(std::lround(years * 365.25));
    std::int64_t samples = 0, passes = 0;
    std::uint64_t logBytes = 0;
    double importSeconds = 0;
    const double cpuBefore = CpuSeconds();
    unsigned noise = 12345;
    for (int station = 0; station < stations && !queriesOnly; ++station) {
        skellan::archive::ImportOptions options;
        options.station = "STATION" + std::to_string(station + 1);
        const auto began = Clock::now();
        // As skellan-archive imports a folder: several sources a commit.
        skellan::archive::ImportBatch batch(archive);
        for (int day = 0; day < days; ++day) {
            const int count = 2 + (day * 7 + station) % 3;
            for (int k = 0; k < count; ++k) {
                const UtcSeconds start = first + static_cast<UtcSeconds>(day) * 86400 +
                                         (4 * 3600 + k * 115 * 60 + (day * 37 % 90) * 60) +
                                         station * 180;
                const int lines = 70 + (day * 13 + k * 5) % 26;
                const std::string log = PassLog(start, lines, station, noise);
                logBytes += log.size();
                const auto result = archive.ImportText(
                    "synthetic/" + options.station + "/pass-" + std::to_string(passes) + ".txt",
                    log, options);
                samples += result.samples;
                ++passes;
            }
            if (day % 365 == 364) {
                const double elapsed = Seconds(Clock::now() - began);
                std::cerr << options.station << ": year " << (day + 1) / 365 << ", "
                          << static_cast<long long>(samples) << " samples, "
                          << static_cast<long long>(static_cast<double>(samples) /
                                                    (importSeconds + elapsed))
                          << " samples/s\n";
            }
        }
        batch.End();
        importSeconds += Seconds(Clock::now() - began);
    }
    const UtcSeconds last = archive.Span()->second;
    std::printf("store: %s\n", archive.shared() ? "PostgreSQL" : "SQLite");
    std::printf("stations: %d, years: %d, passes: %lld, samples: %lld\n", stations, years,
                static_cast<long long>(passes), static_cast<long long>(samples));
    const double importCpu = CpuSeconds() - cpuBefore;
    if (!queriesOnly) {
        std::printf(
            "import: %.1f s, %.0f samples/s, %.1f passes/s; %.1f s of this process's "
            "processor time (%.0f samples a processor second)\n",
            importSeconds, static_cast<double>(samples) / importSeconds,
            static_cast<double>(passes) / importSeconds, importCpu,
            static_cast<double>(samples) / importCpu);
    }
    samples = archive.SampleCount();
    // Closed first: the size the archive keeps, without the journal of the last import.
    held.reset();
    const std::uint64_t size = SizeOnDisk(target);
    opened = skellan::archive::Archive::Open(target);
    held = std::move(std::get<std::unique_ptr<skellan::archive::Archive>>(opened));
    std::printf("size on disk: %.1f MiB, %.1f bytes a sample",
                static_cast<double>(size) / (1 << 20),
                static_cast<double>(size) / static_cast<double>(samples));
    if (logBytes > 0) {
        std::printf(", %.2f times the receive logs it holds (%.1f MiB)",
                    static_cast<double>(size) / static_cast<double>(logBytes),
                    static_cast<double>(logBytes) / (1 << 20));
    }
    std::printf("\n");
    std::vector<std::string> asked = {""};
    if (stations > 1) {
        asked.push_back("STATION1");
    }
    for (const std::string& station : asked) {
        const char* who = station.empty() ? "all stations" : station.c_str();
        struct Range {
            const char* name;
            UtcSeconds from;
        };
        const Range ranges[] = {{"the last year", last - 365 * 86400},
                                {"all time", held->Span()->first},
                                {"the last day", last - 86400}};
        for (const Range& range : ranges) {
            std::size_t shown = 0;
            const auto [wall, cpu] =
                QueryMilliseconds(*held, range.from, last, columns, station, shown);
            std::printf(
                "%s: one channel over %s at %d columns: %.1f ms (%.1f ms of processor "
                "time here; %zu columns drawn)\n",
                who, range.name, columns, wall, cpu, shown);
        }
    }
    return 0;
}
