// Decodes generated passes with Skellan's receiver and with minimodem, side by side, under
// the conditions of real reception, and prints a Markdown table: for each condition and
// SNR the character error rate, the telemetry lines decoded exactly, the lines a log
// reader would accept with a wrong digit, and the readings stored as samples (the share of
// the sent readings, and the share of the stored ones that are wrong).
//
//   modem_comparison [--condition NAME,...] [--snr A,B,...] [--minutes M] [--passes N]
//                    [--rate HZ] [--no-peer] [--show] [--keep DIR] [--list]
//
// Each pass is M minutes (10) of telemetry frames with chatter, FSK at 850 Hz shift, white
// noise at the SNR in 3 kHz, written as a float WAV at the rate (8000), plus what the
// condition adds (--list names them). minimodem is given the exact tones and the mean rate,
// and of a stereo recording the channel with the signal, as a mono file; Skellan finds
// everything itself. --show prints, on stderr, Skellan's wrong lines and wrong
// samples; --keep leaves the recordings in DIR.
//
// Samples: from a complete line (one the log reader takes), every group; from Skellan's
// withheld lines ("?" first), every group whose row and readings carry no "?". minimodem's
// output is a plain log, so only its complete lines give samples.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pass_generator.h"
#include "skellan/recording/audio_file.h"
#include "skellan/recording/decode_recording.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/receive_prefix.h"

namespace {

// One channel of a stereo recording, as a reader of the file gets it.
std::vector<float> ChannelOf(const std::string& path, bool right) {
    // The file is opened with the recording reader, so for a lossy stereo file the channel comes
    // back as it was coded. If the file cannot be opened, the result is empty.
    std::optional<skellan::FileError> error;
    const auto file = skellan::recording::AudioFile::Open(path, error);
    std::vector<float> channel;
    if (!file) {
        return channel;
    }
    std::vector<float> left(8192);
    std::vector<float> other(8192);
    // ReadTwo fills both buffers and returns how many samples it gave; the loop ends when it
    // returns 0. Only the first `count` samples are appended, because the last read may fill only
    // part of the 8192.
    while (const std::size_t count = file->ReadTwo(left, other)) {
        const std::vector<float>& kept = right ? other : left;
        channel.insert(channel.end(), kept.begin(),
                       kept.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return channel;
}

using namespace skellan;

// An empty `conditions` means every condition and an empty `snrs` means each condition's own list.
// An empty `keep` means the recordings go to a temporary folder that is deleted at the end.
struct Options {
    double minutes = 10;
    int passes = 2;
    double rate = 8000;
    std::vector<std::string> conditions;
    std::vector<double> snrs;
    bool peer = true;
    bool show = false;
    std::string keep;
};

// How one pass of a condition is made: `pass` counts from 0.
struct Condition {
    const char* name;
    const char* description;
    // The SNRs used when --snr is not given.
    std::vector<double> snrs;
    // main calls this after setting the tones, SNR and seed, so a condition can both read those
    // (through `middle` and `lower`) and override them (as `skirt` does).
    std::function<void(test::FskSettings&, int pass)> apply;
    test::AudioFormat format = test::AudioFormat::kWavFloat;
    // -1 is what WAV conditions pass to WriteStereo; only the Ogg conditions set a quality.
    double quality = -1;
};

const std::vector<double> kUsualSnrs = {-8, -4, 0, 6};

// The list is rebuilt on every call: once by --list and once by main.
std::vector<Condition> Conditions() {
    using S = test::FskSettings;
    // Builds an `apply` that sets the baud rate with its wander and jitter and ignores the pass
    // number.
    const auto rate = [](double baud, double wander, double jitter) {
        return [=](S& s, int) {
            s.baud = baud;
            s.wanderFraction = wander;
            s.jitterFraction = jitter;
        };
    };
    const auto keyer = [](double baud, double stopBits) {
        return [=](S& s, int) {
            s.baud = baud;
            s.stopBits = stopBits;
        };
    };
    // The dip period grows by 0.37 s with each pass, so passes fade at different moments: spin(10,
    // 3, 0.3) gives 3 s on pass 0 and 3.37 s on pass 1.
    const auto spin = [](double db, double period, double length) {
        return [=](S& s, int pass) {
            s.spinFadeDb = db;
            s.spinPeriodSeconds = period + 0.37 * pass;
            s.spinFadeSeconds = length;
        };
    };
    // Evaluated when `apply` runs, from the tones main has set. On pass 0 (space 1000 Hz, mark
    // 1850 Hz), `middle` is 1425 and `lower` is 1000, so carrier-middle sits at 1438 Hz and
    // carrier-tone at 1040 Hz.
    const auto middle = [](const S& s) { return (s.markHz + s.spaceHz) / 2; };
    const auto lower = [](const S& s) { return std::min(s.markHz, s.spaceHz); };
    // Each entry gives a name, a description, its SNR list, the `apply` function and, for Ogg, the
    // format and quality. carrier-any steps through the band by pass: pass 0 gives 1277 Hz, pass 1
    // gives 2254 Hz and pass 2 gives 300 + (2931 mod 2400) = 831 Hz.
    return {
        {"white", "white noise only", {-9, -8, -7, -6, -4, 0, 6}, [](S&, int) {}},
        {"rate-42", "42 baud", kUsualSnrs, rate(42, 0, 0)},
        {"rate-55", "55 baud", kUsualSnrs, rate(55, 0, 0)},
        {"rate-45.54", "45.54 baud (+0.2 %)", kUsualSnrs, rate(45.54, 0, 0)},
        {"stop-1", "one stop bit, 55 baud", kUsualSnrs, keyer(55, 1)},
        {"stop-2", "two stop bits, 42 baud", kUsualSnrs, keyer(42, 2)},
        {"wander-45.45", "45.45 baud, wandering ±1 % (90 s), 5 % jitter", kUsualSnrs,
         rate(45.45, 0.01, 0.05)},
        {"wander-43.1", "43.1 baud, wandering ±1 %, 5 % jitter", kUsualSnrs,
         rate(43.1, 0.01, 0.05)},
        {"wander-52.7", "52.7 baud, wandering ±1 %, 5 % jitter", kUsualSnrs,
         rate(52.7, 0.01, 0.05)},
        {"doppler-slow", "a pass's Doppler shift, ±700 Hz, at most 3.5 Hz a second", kUsualSnrs,
         [](S& s, int) {
             // dopplerHz and dopplerSeconds are the two Doppler settings; doppler-fast below sets
             // 600 and 40 with them.
             s.dopplerHz = 700;
             s.dopplerSeconds = 200;
         }},
        {"doppler-fast", "a pass's Doppler shift, ±600 Hz, at most 15 Hz a second", kUsualSnrs,
         [](S& s, int) {
             s.dopplerHz = 600;
             s.dopplerSeconds = 40;
         }},
        {"spin-10dB", "10 dB dips of 0.3 s every 3 s", {-4, 0, 4, 6, 10, 20}, spin(10, 3, 0.3)},
        {"spin-15dB", "15 dB dips of 0.25 s every 2 s", {0, 4, 10, 20}, spin(15, 2, 0.25)},
        {"spin-20dB", "20 dB dips of 0.5 s every 4.5 s", {0, 4, 10, 20}, spin(20, 4.5, 0.5)},
        {"tilt-15dB",
         "the upper tone 15 dB down, noise flat",
         {-4, 0, 6, 10, 20},
         [](S& s, int) { s.upperToneDb = -15; }},
        {"skirt",
         "tones at 2200 and 3050 Hz through a 300-2700 Hz passband (3 dB per 100 Hz)",
         {-4, 0, 6, 10, 20},
         [](S& s, int pass) {
             // Replaces main's tones. Even passes put mark at 3050 Hz and odd passes put it at
             // 2200 Hz, so each tone in turn lies on the skirt.
             s.spaceHz = pass % 2 == 0 ? 2200 : 3050;
             s.markHz = pass % 2 == 0 ? 3050 : 2200;
             s.skirtDbPer100Hz = 3;
         }},
        {"agc",
         "30 dB noise bursts of 60 ms every 3 s, AGC with 1 s decay",
         {0, 6, 10, 20},
         [](S& s, int) { s.burstDb = 30; }},
        {"agc-pumped",
         "the AGC of the agc condition pumped by bursts beside the audio, not in it",
         {0, 6, 10, 20},
         [](S& s, int) {
             // The same bursts as the agc condition, with burstsInAudio set to false.
             s.burstDb = 30;
             s.burstsInAudio = false;
         }},
        {"clicks", "3 clicks a second, 20 times the signal", kUsualSnrs,
         [](S& s, int) { s.clicksPerSecond = 3; }},
        {"crashes", "static crashes, 10 times the signal, 0.7 a second", kUsualSnrs,
         [](S& s, int) { s.crashesPerSecond = 0.7; }},
        {"carrier-middle", "a carrier 13 Hz from the middle, at the signal's level", kUsualSnrs,
         [=](S& s, int) { s.carriersHz = {middle(s) + 13}; }},
        {"carrier-tone", "a carrier 40 Hz inside the lower tone, at the signal's level", kUsualSnrs,
         [=](S& s, int) { s.carriersHz = {lower(s) + 40}; }},
        {"carrier-beside", "a carrier 80 Hz inside the lower tone, at the signal's level",
         kUsualSnrs, [=](S& s, int) { s.carriersHz = {lower(s) + 80}; }},
        {"carrier-loud", "a carrier 40 Hz inside the lower tone, 12 dB above the signal",
         kUsualSnrs,
         [=](S& s, int) {
             s.carriersHz = {lower(s) + 40};
             s.carrierDb = 12;
         }},
        {"carrier-strong",
         "carriers 24 dB above the signal, 20 Hz inside the lower tone and 60 Hz above the upper",
         kUsualSnrs,
         [=](S& s, int) {
             // main keeps the shift at 850 Hz, so `lower(s) + 850` is the upper tone and the
             // second carrier sits 60 Hz above it.
             s.carriersHz = {lower(s) + 20, lower(s) + 850 + 60};
             s.carrierDb = 24;
         }},
        {"carrier-any", "a carrier anywhere in 300-2700 Hz, at the signal's level", kUsualSnrs,
         [](S& s, int pass) { s.carriersHz = {300 + std::fmod(977.0 * (pass + 1), 2400)}; }},
        {"fsk", "another FSK signal (170 Hz shift) between the tones, at the signal's level",
         kUsualSnrs, [=](S& s, int) { s.otherFskCentreHz = middle(s) + 215; }},
        {"speech", "speech at the signal's power", kUsualSnrs, [](S& s, int) { s.speechDb = 0; }},
        {"stereo-left",
         "stereo, the signal on the left, noise alone on the right",
         {-8, -6, -4, 0},
         [](S& s, int) { s.stereo = test::StereoMode::kLeftOnly; }},
        {"stereo-right",
         "stereo, the signal on the right, noise alone on the left",
         {-8, -6, -4, 0},
         [](S& s, int) { s.stereo = test::StereoMode::kRightOnly; }},
        {"stereo-inverted",
         "stereo, the right the left inverted",
         {-8, -4, 0},
         [](S& s, int) { s.stereo = test::StereoMode::kInverted; }},
        {"ogg", "Ogg Vorbis at quality 0.1", kUsualSnrs, [](S&, int) {}, test::AudioFormat::kOgg,
         0.1},
        {"ogg-stereo-inverted", "Ogg Vorbis at quality 0.1, stereo, the right inverted", kUsualSnrs,
         [](S& s, int) { s.stereo = test::StereoMode::kInverted; }, test::AudioFormat::kOgg, 0.1},
        {"long",
         "the pass in the middle of 30 minutes of noise",
         {-8, -4, 0},
         [](S& s, int) { s.quietSeconds = 600; }},
        {"discontinuous", "the phase jumps at every edge (two free oscillators)", kUsualSnrs,
         [](S& s, int) { s.phaseContinuous = false; }},
        {"sky",
         "all at once: 47.3 baud wandering ±0.5 % with 2 % jitter, a pass's Doppler shift, "
         "10 dB spin dips, the upper tone 8 dB down, crashes",
         {-4, 0, 4, 6, 10},
         [](S& s, int pass) {
             // The same settings the separate conditions use, with milder values. The spin period
             // follows the same 0.37 s-per-pass rule as `spin`.
             s.baud = 47.3;
             s.wanderFraction = 0.005;
             s.jitterFraction = 0.02;
             s.dopplerHz = 700;
             s.dopplerSeconds = 200;
             s.spinFadeDb = 10;
             s.spinPeriodSeconds = 3 + 0.37 * pass;
             s.spinFadeSeconds = 0.3;
             s.upperToneDb = -8;
             s.crashesPerSecond = 0.3;
         }},
    };
}

// Splits on commas. An empty text gives no names, "a,,b" gives an empty middle name, and a
// trailing comma adds nothing.
std::vector<std::string> ParseNames(const std::string& text) {
    std::vector<std::string> names;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        names.push_back(item);
    }
    return names;
}

// atof turns anything that is not a number into 0.
std::vector<double> ParseList(const std::string& text) {
    std::vector<double> values;
    for (const std::string& item : ParseNames(text)) {
        values.push_back(std::atof(item.c_str()));
    }
    return values;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves past the option's value. If the option is the last argument, it returns "", so a
        // bare trailing "--minutes" sets 0 minutes.
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--minutes") {
            options.minutes = std::atof(next().c_str());
        } else if (arg == "--passes") {
            options.passes = std::atoi(next().c_str());
        } else if (arg == "--rate") {
            options.rate = std::atof(next().c_str());
        } else if (arg == "--snr") {
            options.snrs = ParseList(next());
        } else if (arg == "--condition") {
            options.conditions = ParseNames(next());
        } else if (arg == "--no-peer") {
            options.peer = false;
        } else if (arg == "--show") {
            options.show = true;
        } else if (arg == "--keep") {
            options.keep = next();
        } else if (arg == "--list") {
            // Prints and exits at once, so any options after --list are never read.
            for (const Condition& c : Conditions()) {
                std::printf("%-20s %s\n", c.name, c.description);
            }
            std::exit(0);
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

// Skellan's text gives each line the time it ended on the air ("RX (+0:12:34): "); what
// was received is what follows.
std::string WithoutReceivePrefixes(const std::string& text) {
    // A '\n' is added after every line, including a last line that had none. The receive time is
    // read and then dropped.
    std::string result;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        UtcSeconds time = kNoTime;
        result += AfterReceivePrefix(line, time);
        result += '\n';
    }
    return result;
}

// Removing '\r' lets the sent "\r\n" line ends and a decoder's plain '\n' compare as equal.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Levenshtein distance kept in one row, so memory grows with |b| and time with |a|·|b|. For
// example, "abc" against "abd" gives 1.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` holds the previous row's value at j-1, the cell a substitution is scored
        // from.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // Deletion, insertion or substitution; a matching character costs nothing.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// `errors` over `characters` gives the character error rate. The other fields count telemetry
// lines and groups, and Add sums them across passes.
struct Score {
    std::size_t errors = 0;
    std::size_t characters = 0;
    int sent = 0;
    int exact = 0;
    int wrong = 0;
    int samplesStored = 0;
    int samplesWrong = 0;

    void Add(const Score& other) {
        errors += other.errors;
        characters += other.characters;
        sent += other.sent;
        exact += other.exact;
        wrong += other.wrong;
        samplesStored += other.samplesStored;
        samplesWrong += other.samplesWrong;
    }
};

// The sent line that `head` (60 columns, "?" where unknown) agrees with most.
std::size_t NearestSent(const test::PassText& pass, const std::string& head,
                        const std::vector<bool>& used, int& agreement) {
    std::size_t best = 0;
    agreement = -1;
    for (std::size_t k = 0; k < pass.telemetryLines.size(); ++k) {
        const std::string& truth = pass.telemetryLines[k];
        int agree = 0;
        for (std::size_t c = 0; c < truth.size() && c < head.size(); ++c) {
            agree += head[c] == truth[c];
        }
        // On a tie, a line not yet matched replaces one already matched, so two decodes of
        // neighbouring identical lines can each be counted.
        if (agree > agreement || (agree == agreement && used[best] && !used[k])) {
            best = k;
            agreement = agree;
        }
    }
    return best;
}

// A decoded line is exact when its first sixty columns are a sent line (each sent line
// counted once); it is wrong when the log reader would take it as a complete line and one
// of its digits differs from the sent line it is closest to.
Score Compare(const test::PassText& pass, const std::string& decoded, bool partialSamples,
              bool showLines) {
    Score score;
    // The sent text includes the chatter, so the error rate covers everything transmitted, not
    // only telemetry.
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
        const bool complete = IsCompleteLine(columns.text());
        // Only for Skellan (`partialSamples`): a line starting with '?' whose remainder is at
        // least kTelemetryColumns long and passes the same completeness check.
        const bool withheld = partialSamples && !line.empty() && line[0] == '?' &&
                              line.size() >= 1 + kTelemetryColumns &&
                              IsCompleteLine(line.substr(1));
        if (!complete && !withheld) {
            continue;
        }
        // A withheld line is read after its '?', so the columns line up with the sent line.
        const std::string head =
            complete ? line.substr(0, kTelemetryColumns) : line.substr(1, kTelemetryColumns);
        int agreement = 0;
        const std::size_t best = NearestSent(pass, head, used, agreement);
        const std::string& truth = pass.telemetryLines[best];
        // Samples: ten groups of "-", row, group and three digits.
        for (std::size_t g = 0; g < 10; ++g) {
            // Group g covers columns 6g to 6g+5; group 3, for example, is columns 18–23.
            const std::string group = head.substr(6 * g, 6);
            // A '?' marks a character as unknown, so the group is not stored as a sample.
            if (group.find('?') != std::string::npos) {
                continue;
            }
            ++score.samplesStored;
            // The group is compared with the nearest sent line even if that line was already
            // matched.
            if (group != truth.substr(6 * g, 6)) {
                ++score.samplesWrong;
                if (showLines) {
                    std::fprintf(stderr, "wrong sample %s in %s\n              truth %s\n",
                                 group.c_str(), head.c_str(), truth.c_str());
                }
            }
        }
        // Withheld lines count only toward samples.
        if (!complete) {
            continue;
        }
        // Exact means every character of the sent line agrees and that line has not already been
        // counted. A second identical decode goes on to the digit test, finds no differing digit,
        // and so counts as neither exact nor wrong.
        if (agreement == static_cast<int>(truth.size()) && !used[best]) {
            used[best] = true;
            ++score.exact;
            continue;
        }
        bool wrongDigit = false;
        for (std::size_t c = 0; c < std::min(head.size(), truth.size()); ++c) {
            // Only a digit in the decoded line that differs counts. A '?' or a letter where a
            // digit was sent does not make the line wrong.
            wrongDigit |= head[c] >= '0' && head[c] <= '9' && head[c] != truth[c];
        }
        score.wrong += wrongDigit;
        if (wrongDigit && showLines) {
            std::fprintf(stderr, "wrong %s\n truth %s\n", head.c_str(), truth.c_str());
        }
    }
    return score;
}

std::string RunPeer(const std::string& wav, const test::FskSettings& s) {
    // Both tones are moved by half of `driftHz`.
    const double middle = s.driftHz / 2;
    char command[512];
    // The path is single-quoted for the shell and minimodem's stderr is discarded. The baud rate
    // is printed to three decimals.
    std::snprintf(
        command, sizeof command,
        "minimodem --rx -q -f '%s' --baudot --stopbits %g -M %.2f -S %.2f %.3f 2>/dev/null",
        wav.c_str(), s.stopBits, s.markHz + middle, s.spaceHz + middle, s.baud);
    std::string output;
    // If popen fails, the output stays empty and is scored as nothing decoded.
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

// A zero `whole` gives 0. Percent(3, 40, 1) gives "7.5 %".
std::string Percent(double part, double whole, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f %%", decimals, whole > 0 ? 100 * part / whole : 0.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    // --keep names the folder. Otherwise the process id keeps runs that happen at the same time
    // apart.
    const std::filesystem::path folder =
        options.keep.empty()
            ? std::filesystem::temp_directory_path() / ("skellan-modem-" + std::to_string(getpid()))
            : std::filesystem::path(options.keep);
    std::filesystem::create_directories(folder);
    std::vector<Condition> chosen;
    // Conditions run in the table's order, not the order given, and a name that matches nothing is
    // skipped without a message.
    for (const Condition& c : Conditions()) {
        if (options.conditions.empty() ||
            std::find(options.conditions.begin(), options.conditions.end(), c.name) !=
                options.conditions.end()) {
            chosen.push_back(c);
        }
    }
    std::printf("%g-minute passes x %d at %g Hz; S: Skellan, m: minimodem\n\n", options.minutes,
                options.passes, options.rate);
    std::printf(
        "| condition | SNR dB | CER S | CER m | exact S | exact m | wrong S | wrong m | "
        "readings stored S | stored wrong S | readings stored m | stored wrong m |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Condition& condition : chosen) {
        // --snr replaces every condition's own list.
        for (const double snr : options.snrs.empty() ? condition.snrs : options.snrs) {
            Score ours;
            Score peer;
            for (int p = 0; p < options.passes; ++p) {
                // The text seed depends only on the pass: 17 for pass 0 and 1017 for pass 1.
                const auto seed = static_cast<std::uint32_t>(1000 * p + 17);
                test::FskSettings s;
                s.sampleRate = options.rate;
                // Pass 0 has space 1000 Hz and mark 1850 Hz. Pass 1 starts at 1137 and 1987, and
                // the swap makes its mark 1137 and its space 1987, so both tone orders are tested.
                s.spaceHz = 1000 + 137 * p;
                s.markHz = s.spaceHz + 850;
                if (p % 2 == 1) {
                    std::swap(s.markHz, s.spaceHz);
                }
                s.snrDb = snr;
                // The noise seed also depends on the SNR: at -4 dB on pass 0 it is 17 + 960 = 977.
                s.seed = seed + static_cast<std::uint32_t>(snr * 10 + 1000);
                condition.apply(s, p);
                // Each character lasts 6 + stopBits bit times, so with 1.5 stop bits, 10 minutes
                // at 45.45 baud is 600·45.45/7.5 = 3636 characters.
                const double characters = options.minutes * 60 * s.baud / (6 + s.stopBits);
                const test::PassText pass =
                    test::MakePassText(static_cast<std::size_t>(characters), seed);
                const test::RenderedAudio audio =
                    test::Render(test::TeleprinterCodes(pass.text), s);
                const bool ogg = condition.format == test::AudioFormat::kOgg;
                const std::string wav = (folder / (std::string(condition.name) + "-" +
                                                   std::to_string(p) + (ogg ? ".ogg" : ".wav")))
                                            .string();
                test::WriteStereo(wav, audio, s.sampleRate, condition.format, condition.quality);
                // If there is no result, an empty text is scored, so every sent character counts
                // as an error.
                const recording::RecordingDecode decode = recording::DecodeRecording(wav);
                ours.Add(Compare(
                    pass,
                    decode.result ? WithoutReceivePrefixes(decode.result->text) : std::string(),
                    true, options.show));
                if (options.peer) {
                    // minimodem reads one channel: it is given the one with the signal, as
                    // the recording holds it (a lossy stereo file codes its channels
                    // together, so the channel coded again alone would be another signal).
                    std::string peerFile = wav;
                    // A non-empty right channel means a stereo recording. The right channel is
                    // chosen only for kRightOnly; left-only and inverted use the left.
                    if (!audio.right.empty()) {
                        const bool right = s.stereo == test::StereoMode::kRightOnly;
                        peerFile = (folder / "peer.wav").string();
                        test::WriteAudio(
                            peerFile,
                            ogg ? ChannelOf(wav, right) : (right ? audio.right : audio.left),
                            s.sampleRate, test::AudioFormat::kWavFloat, 1);
                    }
                    // minimodem's output is scored without the withheld-line rule.
                    peer.Add(Compare(pass, RunPeer(peerFile, s), false, false));
                    if (peerFile != wav) {
                        std::filesystem::remove(peerFile);
                    }
                }
                if (options.keep.empty()) {
                    std::filesystem::remove(wav);
                }
            }
            const auto lines = [](const Score& score) {
                return std::to_string(score.exact) + " (" + Percent(score.exact, score.sent, 0) +
                       ")";
            };
            const auto cer = [](const Score& score) {
                return Percent(static_cast<double>(score.errors),
                               static_cast<double>(score.characters), 2);
            };
            // Ten readings per sent line, over all passes: 2 passes of 300 lines each give 6000.
            const double readings = 10.0 * ours.sent;
            // Each c_str() pointer refers to a temporary string that lives until the end of this
            // full expression, so every pointer is still valid while printf runs.
            std::printf(
                "| %s | %+g | %s | %s | %s | %s | %d | %s | %s | %s | %s | %s |\n", condition.name,
                snr, cer(ours).c_str(), options.peer ? cer(peer).c_str() : "-", lines(ours).c_str(),
                options.peer ? lines(peer).c_str() : "-", ours.wrong,
                options.peer ? std::to_string(peer.wrong).c_str() : "-",
                Percent(ours.samplesStored, readings, 1).c_str(),
                Percent(ours.samplesWrong, ours.samplesStored, 2).c_str(),
                options.peer ? Percent(peer.samplesStored, readings, 1).c_str() : "-",
                options.peer ? Percent(peer.samplesWrong, peer.samplesStored, 2).c_str() : "-");
            // Flushing after each row means a long run shows its results as they come.
            std::fflush(stdout);
        }
    }
    // The recordings are removed one by one above; without --keep, this removes what is left of
    // the folder.
    if (options.keep.empty()) {
        std::filesystem::remove_all(folder);
    }
}
