// Writes a generated pass for tests that run outside the C++ suite, such as the browser
// page's:
//
//   make_pass PATH [MINUTES [RATE [SNR_DB [FORMAT [CHANNELS [SILENCE]]]]]]
//
// FORMAT is wav16 (the default), float, flac or ogg. SILENCE writes that many seconds of
// digital silence instead of a pass. Prints the telemetry lines sent, one a line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "pass_generator.h"

int main(int argc, char** argv) {
    using skellan::test::AudioFormat;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: make_pass PATH [MINUTES [RATE [SNR_DB [FORMAT [CHANNELS "
                     "[SILENCE]]]]]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const double minutes = argc > 2 ? std::atof(argv[2]) : 1;
    skellan::test::FskSettings settings;
    settings.sampleRate = argc > 3 ? std::atof(argv[3]) : 8000;
    settings.snrDb = argc > 4 ? std::atof(argv[4]) : 10;
    const std::map<std::string, AudioFormat> formats = {{"wav16", AudioFormat::kWavPcm16},
                                                        {"float", AudioFormat::kWavFloat},
                                                        {"flac", AudioFormat::kFlac},
                                                        {"ogg", AudioFormat::kOgg}};
    const auto format = formats.find(argc > 5 ? argv[5] : "wav16");
    if (format == formats.end()) {
        std::fprintf(stderr, "make_pass: unknown format %s\n", argv[5]);
        return 2;
    }
    const int channels = argc > 6 ? std::atoi(argv[6]) : 1;
    if (argc > 7) {
        const std::vector<float> silence(
            static_cast<std::size_t>(std::atof(argv[7]) * settings.sampleRate), 0.0f);
        return skellan::test::WriteAudio(path, silence, settings.sampleRate, format->second,
                                         channels)
                   ? 0
                   : 1;
    }
    // Signal and noise together a quarter of full scale (rms), so 16 bits do not clip.
    const double noiseShare = settings.sampleRate / 2 / 3000 / std::pow(10, settings.snrDb / 10);
    settings.amplitude = 0.25 * std::sqrt(2 / (1 + noiseShare));
    const auto pass = skellan::test::MakePassText(
        static_cast<std::size_t>(minutes * 60 * settings.baud / 7.5), 11);
    const auto samples =
        skellan::test::Modulate(skellan::test::TeleprinterCodes(pass.text), settings);
    if (!skellan::test::WriteAudio(path, samples, settings.sampleRate, format->second, channels)) {
        std::fprintf(stderr, "make_pass: cannot write %s\n", path.c_str());
        return 1;
    }
    for (const std::string& line : pass.telemetryLines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
