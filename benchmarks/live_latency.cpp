// How soon a telemetry line reaches the window while listening: generated passes are fed
// to a listening session in 20 ms blocks, as a sound card hands them over, and for every
// telemetry line the audio time from the end of its last character (the line feed's stop
// bits) to the end of the block after which the session gave the line is measured, with
// the processing time of each block.
//
//   live_latency [SNR_DB ...]      (default: 10 0 -6)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "pass_generator.h"
#include "skellan/live/listening_session.h"

namespace {

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 960;  // 20 ms

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> snrs;
    for (int i = 1; i < argc; ++i) {
        snrs.push_back(std::atof(argv[i]));
    }
    if (snrs.empty()) {
        snrs = {10, 0, -6};
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "skellan-live-latency";
    std::printf("%8s %6s %8s %10s %10s %10s %12s %12s\n", "SNR dB", "lines", "missed",
                "min ms", "median ms", "max ms", "block ms", "worst ms");
    for (const double snr : snrs) {
        const skellan::test::PassText pass = skellan::test::MakePassText(3000, 11);
        skellan::test::FskSettings settings;
        settings.sampleRate = kRate;
        settings.snrDb = snr;
        const std::vector<float> audio =
            skellan::test::Modulate(skellan::test::TeleprinterCodes(pass.text), settings);

        // When the last character of each telemetry line ends, in seconds of audio.
        std::vector<double> ends;
        std::size_t from = 0;
        for (const std::string& line : pass.telemetryLines) {
            const std::size_t at = pass.text.find(line + "\r\n", from);
            from = at + line.size() + 2;
            const std::size_t codes =
                skellan::test::TeleprinterCodes(pass.text.substr(0, from)).size();
            ends.push_back(settings.leadSeconds + static_cast<double>(codes) * 7.5 / settings.baud);
        }

        skellan::Module1 module;
        skellan::NullDisplay display;
        auto started = skellan::live::ListeningSession::Start(module, display, folder.string(), 0,
                                                              kRate, "generated pass");
        if (!std::holds_alternative<std::unique_ptr<skellan::live::ListeningSession>>(started)) {
            std::fprintf(stderr, "cannot start: %s\n",
                         std::get<skellan::FileError>(started).Message().c_str());
            return 1;
        }
        auto& session = *std::get<std::unique_ptr<skellan::live::ListeningSession>>(started);
        std::vector<double> latencies, blocks;
        std::size_t next = 0;
        for (std::size_t at = 0; at < audio.size(); at += kBlock) {
            const std::size_t count = std::min(kBlock, audio.size() - at);
            const auto before = std::chrono::steady_clock::now();
            const auto update = session.Push(std::span(audio).subspan(at, count));
            blocks.push_back(std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - before)
                                 .count());
            const double now = static_cast<double>(at + count) / kRate;
            for (const auto& line : update.lines) {
                if (line.kind != skellan::modem::LineKind::kTelemetry) {
                    continue;
                }
                while (next < ends.size() && pass.telemetryLines[next] != line.text) {
                    ++next;
                }
                if (next < ends.size()) {
                    latencies.push_back((now - ends[next]) * 1000);
                    ++next;
                }
            }
        }
        session.Stop();
        std::filesystem::remove(session.logPath());
        std::printf("%8.1f %6zu %8zu %10.0f %10.0f %10.0f %12.3f %12.3f\n", snr, latencies.size(),
                    pass.telemetryLines.size() - latencies.size(),
                    *std::min_element(latencies.begin(), latencies.end()), Median(latencies),
                    *std::max_element(latencies.begin(), latencies.end()), Median(blocks),
                    *std::max_element(blocks.begin(), blocks.end()));
    }
    std::printf("\nThe delay a user sees is the largest latency above, plus the sound card's\n"
                "buffer (40 ms asked of it) and the block's processing time.\n");
    return 0;
}
