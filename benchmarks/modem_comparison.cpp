// Decodes generated passes with Skellan's receiver and with minimodem, side by side, and
// prints for each point the character error rate, the telemetry lines decoded exactly and
// the telemetry lines a log reader would accept with a wrong digit.
//
//   modem_comparison [--minutes M] [--passes N] [--rate HZ] [--snr A,B,...]
//                    [--drift A,B,...] [--steps N] [--fade DEPTH] [--tilt DB] [--baud B]
//                    [--no-peer]
//                    [--show]
//
// Each pass is M minutes (10) of telemetry frames with chatter, FSK at 850 Hz shift, the
// tones drifting linearly by the drift over ten minutes (or in N steps), white noise at the
// SNR in 3 kHz, written as a float WAV at the rate (8000). minimodem is given the exact rate
// and the tones at the middle of the drift; Skellan finds them itself. --show prints, on
// stderr, Skellan's wrong lines and the sent lines it did not give exactly.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pass_generator.h"
#include "skellan/recording/decode_recording.h"
#include "skellan/telemetry/log_line.h"

namespace {

using namespace skellan;

struct Options {
    double minutes = 10;
    int passes = 2;
    double rate = 8000;
    std::vector<double> snrs = {-12, -10, -8, -7, -6, -5, -4, -2, 0, 2, 4, 6};
    std::vector<double> drifts = {0, 200, 800};
    int steps = 0;
    double fade = 0;
    double tilt = 0;
    double baud = 45.45;
    bool peer = true;
    bool show = false;
};

std::vector<double> ParseList(const std::string& text) {
    std::vector<double> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        values.push_back(std::atof(item.c_str()));
    }
    return values;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--minutes") {
            options.minutes = std::atof(next().c_str());
        } else if (arg == "--passes") {
            options.passes = std::atoi(next().c_str());
        } else if (arg == "--rate") {
            options.rate = std::atof(next().c_str());
        } else if (arg == "--snr") {
            options.snrs = ParseList(next());
        } else if (arg == "--drift") {
            options.drifts = ParseList(next());
        } else if (arg == "--steps") {
            options.steps = std::atoi(next().c_str());
        } else if (arg == "--fade") {
            options.fade = std::atof(next().c_str());
        } else if (arg == "--tilt") {
            options.tilt = std::atof(next().c_str());
        } else if (arg == "--baud") {
            options.baud = std::atof(next().c_str());
        } else if (arg == "--no-peer") {
            options.peer = false;
        } else if (arg == "--show") {
            options.show = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

struct Score {
    std::size_t errors = 0;
    std::size_t characters = 0;
    int sent = 0;
    int exact = 0;
    int wrong = 0;

    void Add(const Score& other) {
        errors += other.errors;
        characters += other.characters;
        sent += other.sent;
        exact += other.exact;
        wrong += other.wrong;
    }
};

// A decoded line is exact when its first sixty columns are a sent line (each sent line
// counted once); it is wrong when the log reader would take it as a complete line and one
// of its digits differs from the sent line it is closest to.
Score Compare(const test::PassText& pass, const std::string& decoded, bool showLines) {
    Score score;
    const std::string sent = WithoutCarriageReturns(pass.text);
    const std::string received = WithoutCarriageReturns(decoded);
    score.errors = EditDistance(sent, received);
    score.characters = sent.size();
    score.sent = static_cast<int>(pass.telemetryLines.size());
    std::vector<bool> used(pass.telemetryLines.size(), false);
    std::stringstream lines(received);
    std::string line;
    while (std::getline(lines, line)) {
        const LineColumns columns(line);
        if (!IsCompleteLine(columns.text())) {
            continue;
        }
        const std::string head = line.substr(0, kTelemetryColumns);
        std::size_t best = 0;
        int bestDistance = 1 << 30;
        for (std::size_t k = 0; k < pass.telemetryLines.size(); ++k) {
            int distance = 0;
            const std::string& truth = pass.telemetryLines[k];
            for (std::size_t c = 0; c < truth.size(); ++c) {
                distance += c >= head.size() || head[c] != truth[c];
            }
            if (distance < bestDistance || (distance == bestDistance && used[best] && !used[k])) {
                best = k;
                bestDistance = distance;
            }
        }
        const std::string& truth = pass.telemetryLines[best];
        if (bestDistance == 0 && !used[best]) {
            used[best] = true;
            ++score.exact;
            continue;
        }
        bool wrongDigit = false;
        for (std::size_t c = 0; c < std::min(head.size(), truth.size()); ++c) {
            wrongDigit |= head[c] >= '0' && head[c] <= '9' && head[c] != truth[c];
        }
        score.wrong += wrongDigit;
        if (wrongDigit && showLines) {
            std::fprintf(stderr, "wrong %s\n truth %s\n", head.c_str(), truth.c_str());
        }
    }
    if (showLines) {
        for (std::size_t k = 0; k < used.size(); ++k) {
            if (!used[k]) {
                std::fprintf(stderr, "missing line %zu: %s\n", k, pass.telemetryLines[k].c_str());
            }
        }
    }
    return score;
}

std::string RunPeer(const std::string& wav, const test::FskSettings& s) {
    const double middle = s.driftHz / 2;
    char command[512];
    std::snprintf(
        command, sizeof command,
        "minimodem --rx -q -f '%s' --baudot --stopbits 1.5 -M %.2f -S %.2f %.2f 2>/dev/null",
        wav.c_str(), s.markHz + middle, s.spaceHz + middle, s.baud);
    std::string output;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        pclose(pipe);
    }
    return output;
}

void Print(const char* who, const Score& score) {
    std::printf("  %-8s CER %6.2f %%  exact %4d/%-4d %5.1f %%  wrong %3d %5.2f %%", who,
                100.0 * static_cast<double>(score.errors) / static_cast<double>(score.characters),
                score.exact, score.sent, 100.0 * score.exact / std::max(1, score.sent), score.wrong,
                100.0 * score.wrong / std::max(1, score.sent));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("skellan-modem-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("%g-minute passes x %d, %g Hz, %g baud, fade %g, drift %s\n", options.minutes,
                options.passes, options.rate, options.baud, options.fade,
                options.steps > 0 ? "in steps" : "linear over 10 min");
    for (const double drift : options.drifts) {
        for (const double snr : options.snrs) {
            Score ours;
            Score peer;
            for (int p = 0; p < options.passes; ++p) {
                const auto seed = static_cast<std::uint32_t>(1000 * p + 17);
                const double characters = options.minutes * 60 * options.baud / 7.5;
                const test::PassText pass =
                    test::MakePassText(static_cast<std::size_t>(characters), seed);
                test::FskSettings s;
                s.sampleRate = options.rate;
                s.baud = options.baud;
                s.spaceHz = 1000 + 137 * p;
                s.markHz = s.spaceHz + 850;
                if (p % 2 == 1) {
                    std::swap(s.markHz, s.spaceHz);
                }
                s.driftHz = drift;
                s.driftSteps = options.steps;
                s.snrDb = snr;
                s.fadeDepth = options.fade;
                s.upperToneDb = options.tilt;
                s.seed = seed + static_cast<std::uint32_t>(snr * 10 + 1000);
                const std::vector<float> samples =
                    test::Modulate(test::TeleprinterCodes(pass.text), s);
                const std::string wav = (folder / "pass.wav").string();
                test::WriteAudio(wav, samples, s.sampleRate, test::AudioFormat::kWavFloat);
                const recording::RecordingDecode decode = recording::DecodeRecording(wav);
                ours.Add(Compare(pass, decode.result ? decode.result->text : std::string(),
                                 options.show));
                if (options.peer) {
                    peer.Add(Compare(pass, RunPeer(wav, s), false));
                }
            }
            std::printf("drift %4g Hz  SNR %+5.1f dB\n", drift, snr);
            Print("Skellan", ours);
            std::printf("\n");
            if (options.peer) {
                Print("minimodem", peer);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(folder);
}
