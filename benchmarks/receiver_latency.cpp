// How soon after the end of its line feed's audio a telemetry line comes out of the receiver
// when audio arrives as a sound card gives it, in 10 ms blocks:
//
//   receiver_latency [MINUTES [RATE [SNR_DB]]]    (5 min, 48000 Hz, 0 dB)
//
// A negative figure means the line came out before its line feed's stop bits ended.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "skellan/modem/rtty_receiver.h"

int main(int argc, char** argv) {
    using namespace skellan;
    test::FskSettings settings;
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5;
    settings.sampleRate = argc > 2 ? std::atof(argv[2]) : 48000;
    settings.snrDb = argc > 3 ? std::atof(argv[3]) : 0;
    const test::PassText pass =
        test::MakePassText(static_cast<std::size_t>(minutes * 60 * settings.baud / 7.5), 5);
    const std::vector<float> samples = test::Modulate(test::TeleprinterCodes(pass.text), settings);

    // When the audio of each telemetry line's line feed ends, stop bits included.
    std::vector<double> lineEnds;
    std::size_t from = 0;
    for (const std::string& line : pass.telemetryLines) {
        const std::size_t at = pass.text.find(line + "\r\n", from);
        from = at + line.size() + 2;
        const std::size_t codes = test::TeleprinterCodes(pass.text.substr(0, from)).size();
        lineEnds.push_back(test::AirSeconds(codes, settings) - settings.leadSeconds);
    }

    modem::RttyReceiver receiver(settings.sampleRate);
    const auto block = static_cast<std::size_t>(settings.sampleRate / 100);
    std::vector<double> latencies;
    std::size_t next = 0;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t count = std::min(block, samples.size() - at);
        receiver.Push(std::span<const float>(samples).subspan(at, count));
        const double now = static_cast<double>(at + count) / settings.sampleRate;
        for (const modem::DecodedLine& line : receiver.TakeLines()) {
            while (line.kind != modem::LineKind::kText && next < pass.telemetryLines.size()) {
                const bool same = line.text == pass.telemetryLines[next];
                if (same || line.kind == modem::LineKind::kWithheld) {
                    latencies.push_back(now - lineEnds[next++]);
                    break;
                }
                ++next;
            }
        }
    }
    if (latencies.empty()) {
        std::printf("no telemetry line came out\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "%zu telemetry lines, fed in 10 ms blocks at %g Hz: latency after the end of "
        "the line feed's audio: min %+.3f s, median %+.3f s, max %+.3f s\n",
        latencies.size(), settings.sampleRate, latencies.front(), latencies[latencies.size() / 2],
        latencies.back());
    return 0;
}
