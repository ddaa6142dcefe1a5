// Decodes one recording and prints what came of it, for timing and memory measurements:
//
//   recording_decode PATH [TEXT_OUT]
//
// or writes a generated pass to time it on:
//
//   recording_decode --write PATH [MINUTES [RATE [SNR_DB]]]    (15 min, 48000 Hz, 0 dB)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pass_generator.h"
#include "skellan/recording/decode_recording.h"

namespace {

int Write(const std::string& path, double minutes, double rate, double snr) {
    skellan::test::FskSettings settings;
    settings.sampleRate = rate;
    settings.snrDb = snr;
    settings.driftHz = 300;
    // Signal and noise together a quarter of full scale (rms), so 16 bits do not clip.
    const double noiseShare = rate / 2 / 3000 / std::pow(10, snr / 10);
    settings.amplitude = 0.25 * std::sqrt(2 / (1 + noiseShare));
    const auto pass = skellan::test::MakePassText(
        static_cast<std::size_t>(minutes * 60 * settings.baud / 7.5), 11);
    const auto samples =
        skellan::test::Modulate(skellan::test::TeleprinterCodes(pass.text), settings);
    if (!skellan::test::WriteAudio(path, samples, rate, skellan::test::AudioFormat::kWavPcm16)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %zu telemetry lines sent\n", path.c_str(), pass.telemetryLines.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--write") {
        return Write(argv[2], argc > 3 ? std::atof(argv[3]) : 15,
                     argc > 4 ? std::atof(argv[4]) : 48000, argc > 5 ? std::atof(argv[5]) : 0);
    }
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: recording_decode PATH [TEXT_OUT] | --write PATH [MINUTES [RATE [SNR]]]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto decode = skellan::recording::DecodeRecording(argv[1]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (decode.error) {
        std::fprintf(stderr, "%s\n", decode.error->Message().c_str());
        return 1;
    }
    if (argc > 2) {
        std::ofstream(argv[2], std::ios::binary) << decode.result->text;
    }
    std::printf(
        "%.0f s of audio in %.2f s (%.0fx real time): %lld telemetry lines, %lld withheld\n",
        decode.result->seconds, seconds, decode.result->seconds / seconds,
        static_cast<long long>(decode.result->telemetryLines),
        static_cast<long long>(decode.result->withheldLines));
    return 0;
}
