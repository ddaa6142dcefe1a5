/*
 * Generates synthetic RTTY beacon passes for tests, as text, as audio samples, and as audio files.
 * MakePassText produces telemetry rows mixed with chatter, and TeleprinterCodes turns that text
 * into five-bit codes with shift changes. Render keys those codes through Keyer into an FSK tone,
 * then adds noise and interference, followed by an optional passband filter and an optional AGC
 * for each channel. WriteAudio and WriteStereo write the result through libsndfile. Every stage
 * reads the same FskSettings, and fixed seeds make each run give the same output.
 */
#include "pass_generator.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "skellan/modem/baudot.h"

namespace skellan::test {
namespace {

// One start bit, five data bits and the stop bits. For example, 1.5 stop bits gives 7.5 bits per
// character.
double BitsPerCharacter(const FskSettings& settings) {
    return 6 + settings.stopBits;
}

// Builds "-", the row digit, the group digit and three value digits, so row 1, group 2, value 57
// gives "-12057". Row and group must be single digits and the value must lie in 0..999.
std::string Group(int row, int group, int value) {
    std::string text = "-";
    text += static_cast<char>('0' + row);
    text += static_cast<char>('0' + group);
    text += static_cast<char>('0' + value / 100);
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
    return text;
}

}  // namespace

// The same seed always gives the same text. `characters` is checked only between rows, so the text
// can run past it by up to one row plus the chatter line that always follows.
PassText MakePassText(std::size_t characters, std::uint32_t seed) {
    static const std::array<const char*, 6> kChatter = {
        "HI HI TLM FOLLOWS", "QRM QRM",
        "RYRYRYRYRYRY",      "VVV VVV",
        "TEST DE BEACON 73", "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890"};
    std::mt19937 random(seed);
    // Each of the 60 channels (6 rows × 10 groups) takes a random walk. It moves by up to ±20 for
    // each row written and is clamped to 0..999.
    std::array<int, 60> values{};
    for (int& value : values) {
        value = std::uniform_int_distribution<int>(0, 999)(random);
    }
    PassText pass;
    pass.text = "RYRYRYRYRYRYRYRYRYRY\r\n";
    while (pass.text.size() < characters) {
        for (int row = 0; row < 6 && pass.text.size() < characters; ++row) {
            std::string line;
            for (int group = 0; group < 10; ++group) {
                int& value = values[static_cast<std::size_t>(row * 10 + group)];
                value =
                    std::clamp(value + std::uniform_int_distribution<int>(-20, 20)(random), 0, 999);
                line += Group(row, group, value);
            }
            pass.text += line + "\r\n";
            // telemetryLines holds each row without its CRLF, in the order sent.
            pass.telemetryLines.push_back(line);
        }
        pass.text +=
            kChatter[std::uniform_int_distribution<std::size_t>(0, kChatter.size() - 1)(random)];
        pass.text += "\r\n";
    }
    return pass;
}

std::vector<int> TeleprinterCodes(const std::string& text) {
    // The codes open with a letters shift and `figures` starts false, so the receiver's shift
    // state is known from the start. Characters that EncodeBaudot rejects are dropped, and a shift
    // code is sent only when the needed shift differs from the current one.
    std::vector<int> codes = {modem::kLettersShift};
    bool figures = false;
    for (const char c : text) {
        const auto code = modem::EncodeBaudot(c);
        if (!code) {
            continue;
        }
        if (code->shift == modem::Shift::kFigures && !figures) {
            codes.push_back(modem::kFiguresShift);
            figures = true;
        } else if (code->shift == modem::Shift::kLetters && figures) {
            codes.push_back(modem::kLettersShift);
            figures = false;
        }
        codes.push_back(code->code);
    }
    return codes;
}

double AirSeconds(std::size_t count, const FskSettings& settings) {
    return 2 * settings.quietSeconds + 2 * settings.leadSeconds +
           static_cast<double>(count) * BitsPerCharacter(settings) / settings.baud;
}

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Where the keyer is at each moment: the clock counts bits since the first start bit, its
// rate wandering as a sine; every edge of character c, bit k sits at (6 + stop bits) c + k bits,
// moved by its own jitter.
class Keyer {
  public:
    // Jitter holds one offset per edge, seven per character (start, five data, stop). Its
    // generator mixes the settings seed with a constant so that it draws a different sequence than
    // the other generators seeded from it.
    Keyer(const std::vector<int>& codes, const FskSettings& s) : codes_(codes), s_(s) {
        if (s.jitterFraction > 0) {
            std::mt19937 random(s.seed ^ 0x6a177e2u);
            std::uniform_real_distribution<double> jitter(-s.jitterFraction, s.jitterFraction);
            jitter_.resize(codes.size() * 7);
            for (double& j : jitter_) {
                j = jitter(random);
            }
        }
    }

    // Bits since the first start bit at `seconds` since then.
    double Clock(double seconds) const {
        if (s_.wanderFraction == 0) {
            return seconds * s_.baud;
        }
        const double w = kTwoPi / s_.wanderPeriodSeconds;
        return s_.baud * (seconds + s_.wanderFraction * (1 - std::cos(w * seconds)) / w);
    }

    // Negative bits fall before the first start bit and count as the idle mark. Without jitter,
    // `within` 0..1 is the start bit (space), 1..6 are data bits taken least significant first,
    // and 6 and above is the stop bit. For example, within = 2.3 reads bit 1 of the code.
    bool Mark(double bits) const {
        if (bits < 0) {
            return true;
        }
        auto character = static_cast<std::int64_t>(bits / BitsPerCharacter(s_));
        if (!jitter_.empty()) {
            // An edge moved early may already have begun the next character, or one moved
            // late may not yet have begun this one.
            if (Edge(character + 1, 0) <= bits) {
                ++character;
            } else if (character > 0 && Edge(character, 0) > bits) {
                --character;
            }
        }
        // Past the last character the line idles at mark.
        if (character >= static_cast<std::int64_t>(codes_.size())) {
            return true;
        }
        const int code = codes_[static_cast<std::size_t>(character)];
        if (jitter_.empty()) {
            const double within = bits - static_cast<double>(character) * BitsPerCharacter(s_);
            if (within >= 6) {
                return true;
            }
            return within >= 1 && ((code >> (static_cast<int>(within) - 1)) & 1);
        }
        // Walks the jittered edges of this character to find which bit `bits` falls in.
        int bit = 0;  // 0 start, 1..5 data, 6 stop
        while (bit < 6 && Edge(character, bit + 1) <= bits) {
            ++bit;
        }
        return bit == 6 || (bit >= 1 && ((code >> (bit - 1)) & 1));
    }

  private:
    // The nominal position of an edge, plus its jitter when the table has an entry for it. Edges
    // past the table, such as the first edge after the last character, fall at their nominal
    // position.
    double Edge(std::int64_t character, int bit) const {
        const double at = static_cast<double>(character) * BitsPerCharacter(s_) + bit;
        const auto index = static_cast<std::size_t>(character * 7 + bit);
        return index < jitter_.size() ? at + jitter_[index] : at;
    }

    // The codes and settings are held by reference, so a Keyer must not outlive the objects it was
    // built from.
    const std::vector<int>& codes_;
    const FskSettings& s_;
    std::vector<double> jitter_;
};

// Each spin period begins with a raised-cosine dip lasting spinFadeSeconds. The dip is deepest, at
// -spinFadeDb, halfway through (into = 0.5), and the gain is 1 for the rest of the period.
double SpinGain(double t, const FskSettings& s) {
    if (s.spinFadeDb <= 0) {
        return 1;
    }
    const double into = std::fmod(t, s.spinPeriodSeconds) / s.spinFadeSeconds;
    if (into >= 1) {
        return 1;
    }
    const double db = -s.spinFadeDb * (0.5 - 0.5 * std::cos(kTwoPi * into));
    return std::pow(10, db / 20);
}

// The beacon alone, silent outside its transmission.
std::vector<float> Beacon(const std::vector<int>& codes, const FskSettings& s, std::size_t total) {
    // Samples outside [start, end) stay zero. `end` matches AirSeconds less the trailing quiet.
    std::vector<float> samples(total);
    const Keyer keyer(codes, s);
    const double upperGain = std::pow(10, s.upperToneDb / 20);
    const double start = s.quietSeconds;
    const double end = start + 2 * s.leadSeconds +
                       static_cast<double>(codes.size()) * BitsPerCharacter(s) / s.baud;
    double phase = 0;
    std::array<double, 2> free = {0, 1.0};  // the two oscillators of a discontinuous keyer
    for (std::size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / s.sampleRate;
        if (t < start || t >= end) {
            continue;
        }
        // The keyer's time starts after the lead, so during the lead the clock is negative and a
        // steady mark is sent.
        const bool mark = keyer.Mark(keyer.Clock(t - start - s.leadSeconds));
        // Drift progress rises from 0 to 1 over driftSeconds. With driftSteps it moves in steps,
        // so with 4 steps a progress of 0.6 becomes 0.5.
        double progress = std::min((t - start) / s.driftSeconds, 1.0);
        if (s.driftSteps > 0) {
            progress = std::floor(progress * s.driftSteps) / s.driftSteps;
        }
        // The Doppler offset sweeps from about +dopplerHz to -dopplerHz along a tanh curve,
        // crossing zero at the middle of the transmission.
        const double doppler = -s.dopplerHz * std::tanh((t - (start + end) / 2) / s.dopplerSeconds);
        const double markHz = s.markHz + s.driftHz * progress + doppler;
        const double spaceHz = s.spaceHz + s.driftHz * progress + doppler;
        const double frequency = mark ? markHz : spaceHz;
        double wave = 0;
        // A single oscillator keeps the phase continuous across keying edges. Otherwise two
        // oscillators run all the time and the output switches between them, so the phase jumps at
        // each edge. They start 1 rad apart so the two differ.
        if (s.phaseContinuous) {
            phase = std::fmod(phase + kTwoPi * frequency / s.sampleRate, kTwoPi);
            wave = std::sin(phase);
        } else {
            free[0] = std::fmod(free[0] + kTwoPi * markHz / s.sampleRate, kTwoPi);
            free[1] = std::fmod(free[1] + kTwoPi * spaceHz / s.sampleRate, kTwoPi);
            wave = std::sin(mark ? free[0] : free[1]);
        }
        // A raised-cosine fade is 1 at the start and falls to 1 - fadeDepth halfway through each
        // fade period.
        const double fade =
            1 - s.fadeDepth * (0.5 - 0.5 * std::cos(kTwoPi * (t - start) / s.fadePeriodSeconds));
        // The tilt gain goes to whichever of the two tones is higher in frequency.
        const bool upper = mark == (s.markHz > s.spaceHz);
        const double tilt = upper ? upperGain : 1.0;
        samples[i] = static_cast<float>(s.amplitude * tilt * fade * SpinGain(t - start, s) * wave);
    }
    return samples;
}

// A biquad resonator (constant peak gain) at `hz` with bandwidth `bandwidthHz`.
struct Resonator {
    // The pole radius r comes from the bandwidth. The y1 and y2 state is left untouched, so
    // changing formants between syllables does not reset the filter.
    void Set(double hz, double bandwidthHz, double sampleRate) {
        const double r = std::exp(-std::numbers::pi * bandwidthHz / sampleRate);
        a1 = -2 * r * std::cos(kTwoPi * hz / sampleRate);
        a2 = r * r;
        gain = 1 - r;
    }
    double Step(double x) {
        const double y = gain * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
};

// Talk in the passband: voiced sounds (a pitch pulse train) and hiss through three formants
// that change every syllable, with pauses between words. Unit power.
std::vector<double> Speech(std::size_t total, double sampleRate, std::mt19937& random) {
    std::vector<double> out(total);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::array<Resonator, 3> formants;
    std::size_t syllableEnd = 0, syllableStart = 0;
    bool voiced = true;
    double pitch = 120, pitchPhase = 0;
    for (std::size_t i = 0; i < total; ++i) {
        if (i >= syllableEnd) {
            syllableStart = i;
            // A syllable lasts 0.12–0.37 s. It is followed by a 0.02 s gap, or with a 20% chance
            // by a pause of up to 0.3 s.
            const double seconds = 0.12 + 0.25 * uniform(random);
            const double pause = uniform(random) < 0.2 ? 0.3 * uniform(random) : 0.02;
            syllableEnd = i + static_cast<std::size_t>((seconds + pause) * sampleRate);
            voiced = uniform(random) < 0.75;
            pitch = 90 + 120 * uniform(random);
            formants[0].Set(300 + 500 * uniform(random), 90, sampleRate);
            formants[1].Set(900 + 1400 * uniform(random), 120, sampleRate);
            formants[2].Set(2300 + 700 * uniform(random), 180, sampleRate);
        }
        const double into = static_cast<double>(i - syllableStart) /
                            static_cast<double>(syllableEnd - syllableStart);
        // A half-sine envelope covers the first 80% of the syllable, and the rest is silent.
        const double envelope = into < 0.8 ? std::sin(std::numbers::pi * into / 0.8) : 0;
        pitchPhase += pitch / sampleRate;
        double source = 0.3 * gauss(random);
        // Voiced syllables add a pulse of 30 once per pitch period on top of the quiet noise.
        if (voiced && pitchPhase >= 1) {
            pitchPhase -= 1;
            source += 30;
        }
        const double x = envelope * source;
        out[i] = formants[0].Step(x) + 0.7 * formants[1].Step(x) + 0.4 * formants[2].Step(x);
    }
    double power = 0;
    for (const double v : out) {
        power += v * v;
    }
    // Speech is scaled to unit mean power. The max with 1 avoids dividing by zero when total is 0,
    // and the 1e-30 floor avoids it when the output is silent.
    power = std::max(power / static_cast<double>(std::max<std::size_t>(1, total)), 1e-30);
    for (double& v : out) {
        v /= std::sqrt(power);
    }
    return out;
}

// Every listed impairment but the beacon: noise, interference, impulses, bursts (into
// `besideAudio` where they are not in the audio).
void AddTheRest(std::vector<float>& samples, std::vector<float>& besideAudio, const FskSettings& s,
                double noiseSigma, std::uint32_t seed, bool firstChannel) {
    const std::size_t total = samples.size();
    // Noise has its own generator, so its sequence is the same whichever other impairments are
    // switched on. Everything else draws from `other`.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseSigma);
    for (std::size_t i = 0; i < total; ++i) {
        samples[i] = static_cast<float>(samples[i] + noise(random));
    }
    std::mt19937 other(seed ^ 0x5eedu);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    const double a = s.amplitude;
    // Each interfering carrier is set relative to the beacon amplitude and starts at a random
    // phase.
    const double carrier = a * std::pow(10, s.carrierDb / 20);
    for (const double hz : s.carriersHz) {
        const double offset = kTwoPi * uniform(other);
        for (std::size_t i = 0; i < total; ++i) {
            const double t = static_cast<double>(i) / s.sampleRate;
            samples[i] += static_cast<float>(carrier * std::sin(kTwoPi * hz * t + offset));
        }
    }
    // A second FSK signal, sent at 45.45 baud with random bits and the beacon's amplitude.
    if (s.otherFskCentreHz > 0) {
        double phase = 0;
        const double bitSeconds = 1 / 45.45;
        bool mark = true;
        double nextEdge = 0;
        for (std::size_t i = 0; i < total; ++i) {
            const double t = static_cast<double>(i) / s.sampleRate;
            if (t >= nextEdge) {
                mark = uniform(other) < 0.5;
                nextEdge += bitSeconds;
            }
            const double hz = s.otherFskCentreHz + (mark ? 0.5 : -0.5) * s.otherFskShiftHz;
            phase = std::fmod(phase + kTwoPi * hz / s.sampleRate, kTwoPi);
            samples[i] += static_cast<float>(a * std::sin(phase));
        }
    }
    // Speech goes only into the first channel. a/√2 is the beacon's rms, so speechDb sets the
    // speech power relative to the signal power.
    if (s.speechDb > -100 && firstChannel) {
        const std::vector<double> speech = Speech(total, s.sampleRate, other);
        const double gain = a / std::sqrt(2.0) * std::pow(10, s.speechDb / 20);
        for (std::size_t i = 0; i < total; ++i) {
            samples[i] += static_cast<float>(gain * speech[i]);
        }
    }
    if (s.clicksPerSecond > 0) {
        // Each sample has a chance of clicksPerSecond / sampleRate of carrying a click. A click
        // has a random sign and a size of 0.5–1.5 × clickAmplitude × a.
        const double chance = s.clicksPerSecond / s.sampleRate;
        for (std::size_t i = 0; i < total; ++i) {
            if (uniform(other) < chance) {
                samples[i] += static_cast<float>((uniform(other) < 0.5 ? -1 : 1) *
                                                 s.clickAmplitude * a * (0.5 + uniform(other)));
            }
        }
    }
    if (s.crashesPerSecond > 0) {
        const double chance = s.crashesPerSecond / s.sampleRate;
        // A crash starts at a random level and then decays with a 15 ms time constant, scaling
        // fresh Gaussian noise on every sample.
        const double decay = std::exp(-1 / (0.015 * s.sampleRate));
        double level = 0;
        for (std::size_t i = 0; i < total; ++i) {
            if (uniform(other) < chance) {
                level = s.crashAmplitude * a * (0.5 + uniform(other));
            }
            level *= decay;
            samples[i] += static_cast<float>(level * gauss(other));
        }
    }
    if (s.burstDb > 0) {
        const double sigma = a / std::sqrt(2.0) * std::pow(10, s.burstDb / 20);
        // Bursts go into the audio, or into `besideAudio`, which is sized only in that case and is
        // otherwise left empty.
        std::vector<float>& into = s.burstsInAudio ? samples : besideAudio;
        into.resize(total, 0.0f);
        // Burst starts are spaced 0.5–1.5 × burstEverySeconds apart, and the next start is drawn
        // only once the current burst has ended.
        double next = s.burstEverySeconds * (0.5 + uniform(other));
        for (std::size_t i = 0; i < total; ++i) {
            const double t = static_cast<double>(i) / s.sampleRate;
            if (t >= next + s.burstSeconds) {
                next += s.burstEverySeconds * (0.5 + uniform(other));
            }
            if (t >= next && t < next + s.burstSeconds) {
                into[i] += static_cast<float>(sigma * gauss(other));
            }
        }
    }
}

// The passband: flat inside, -3 dB at the edges, falling linearly in dB beyond. A
// frequency-sampled linear-phase FIR.
void Passband(std::vector<float>& samples, const FskSettings& s) {
    constexpr int kTaps = 255;
    constexpr int kMiddle = kTaps / 2;
    // Within 100 Hz of an edge the response slopes from 0 dB to -3 dB at the edge. Outside, it
    // falls by skirtDbPer100Hz for every 100 Hz, with a floor of -80 dB. For example, 20 dB per
    // 100 Hz at 50 Hz beyond the edge gives -13 dB.
    const auto gainAt = [&](double hz) {
        const double below = s.passbandLowHz - hz;
        const double above = hz - s.passbandHighHz;
        const double beyond = std::max(below, above);
        const double db = beyond >= 0 ? -3 - s.skirtDbPer100Hz * beyond / 100
                                      : std::min(0.0, -3 * (1 + beyond / 100));
        return std::pow(10, std::max(db, -80.0) / 20);
    };
    std::vector<double> taps(kTaps, 0.0);
    constexpr int kPoints = 1024;
    // The taps are an inverse DFT of the real, symmetric response sampled at 1024 points. DC and
    // Nyquist are counted once and every other bin twice, and the taps are centred on tap 127 for
    // linear phase.
    for (int k = 0; k <= kPoints / 2; ++k) {
        const double hz = s.sampleRate * k / kPoints;
        const double g = gainAt(hz) * (k == 0 || k == kPoints / 2 ? 1 : 2) / kPoints;
        for (int n = 0; n < kTaps; ++n) {
            taps[static_cast<std::size_t>(n)] += g * std::cos(kTwoPi * k * (n - kMiddle) / kPoints);
        }
    }
    for (int n = 0; n < kTaps; ++n) {  // Hann window
        taps[static_cast<std::size_t>(n)] *= 0.5 - 0.5 * std::cos(kTwoPi * (n + 1) / (kTaps + 1));
    }
    // Filtering reads from a copy, so outputs already written do not feed later sums.
    const std::vector<float> input = samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double sum = 0;
        for (int n = 0; n < kTaps; ++n) {
            // The index is offset by kMiddle so the output is not delayed. Samples beyond either
            // end count as zero.
            const auto at = static_cast<std::ptrdiff_t>(i) + kMiddle - n;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(input.size())) {
                sum += taps[static_cast<std::size_t>(n)] * input[static_cast<std::size_t>(at)];
            }
        }
        samples[i] = static_cast<float>(sum);
    }
}

// A receiver's AGC: the power over 5 ms (of the audio and what it hears beside it), held at
// its peak and let go with the decay time; the gain is 1 in the usual noise and signal,
// lower after a burst.
void Agc(std::vector<float>& samples, const std::vector<float>& besideAudio, const FskSettings& s,
         double usualPower) {
    // `attack` is a 5 ms one-pole smoother on power. `release` is the per-sample hold decay.
    const double attack = 1 - std::exp(-1 / (0.005 * s.sampleRate));
    const double release = std::exp(-1 / (s.agcDecaySeconds * s.sampleRate));
    const double floor = 2 * usualPower;
    double shortPower = usualPower;
    double held = floor;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float& sample = samples[i];
        // Power heard beside the audio raises the AGC's estimate but is never added to the
        // samples.
        const double beside = i < besideAudio.size() ? double{besideAudio[i]} : 0.0;
        shortPower += attack * (double{sample} * sample + beside * beside - shortPower);
        held = std::max(shortPower, held * release);
        // The gain is 1 while the held power stays at or below twice the usual power. If held
        // reaches 8 × usual, the gain is √(2/8) = 0.5.
        sample = static_cast<float>(sample * std::sqrt(floor / std::max(held, floor)));
    }
}

}  // namespace

RenderedAudio Render(const std::vector<int>& codes, const FskSettings& s) {
    // Every channel has the same length, derived from AirSeconds.
    const auto total = static_cast<std::size_t>(AirSeconds(codes.size(), s) * s.sampleRate);
    // This is the mean of the squared raised-cosine fade, 1 - d + 3d²/8, so signalPower is the
    // mean power of the faded sine.
    const double meanFade = 1 - s.fadeDepth + 3 * s.fadeDepth * s.fadeDepth / 8;
    const double signalPower = s.amplitude * s.amplitude / 2 * meanFade;
    // The SNR is taken in 3000 Hz, and noise fills the band up to sampleRate / 2. At 8000 Hz and
    // 10 dB, noise power = signal/10 × 4000/3000.
    const double noisePower = signalPower / std::pow(10, s.snrDb / 10) * (s.sampleRate / 2) / 3000;
    const double noiseSigma = std::sqrt(noisePower);
    RenderedAudio audio;
    const std::vector<float> beacon = Beacon(codes, s, total);
    // The passband filter runs only when a skirt is set, and the AGC only when bursts are.
    const auto finish = [&](std::vector<float>& channel, std::uint32_t seed, bool first) {
        std::vector<float> besideAudio;
        AddTheRest(channel, besideAudio, s, noiseSigma, seed, first);
        if (s.skirtDbPer100Hz > 0) {
            Passband(channel, s);
        }
        if (s.burstDb > 0) {
            Agc(channel, besideAudio, s, signalPower + noisePower);
        }
    };
    // kSame leaves `right` empty. kInverted mirrors the finished left channel, noise included. Any
    // other mode gives the right channel its own seed and impairments but no speech, and for
    // kRightOnly it starts from the beacon while the left starts from silence.
    const bool stereo = s.stereo != StereoMode::kSame;
    const bool signalRight = s.stereo == StereoMode::kRightOnly;
    audio.left = signalRight ? std::vector<float>(total, 0.0f) : beacon;
    finish(audio.left, s.seed, true);
    if (stereo) {
        if (s.stereo == StereoMode::kInverted) {
            audio.right = audio.left;
            for (float& sample : audio.right) {
                sample = -sample;
            }
        } else {
            audio.right = signalRight ? beacon : std::vector<float>(total, 0.0f);
            finish(audio.right, s.seed ^ 0x2b1du, false);
        }
    }
    return audio;
}

std::vector<float> Modulate(const std::vector<int>& codes, const FskSettings& s) {
    // Only the left channel is returned.
    return Render(codes, s).left;
}

namespace {

bool Write(const std::string& path, std::size_t frames, double sampleRate, AudioFormat format,
           int channels, double quality,
           const std::function<void(std::size_t, std::vector<float>&)>& frame) {
    SF_INFO info{};
    // The sample rate is truncated to an integer for the file header.
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channels;
    switch (format) {
        case AudioFormat::kWavPcm8:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
            break;
        case AudioFormat::kWavPcm16:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case AudioFormat::kWavPcm24:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            break;
        case AudioFormat::kWavPcm32:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
            break;
        case AudioFormat::kWavFloat:
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            break;
        case AudioFormat::kFlac:
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            break;
        case AudioFormat::kOgg:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
        case AudioFormat::kMp3:
            info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
            break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    // A negative quality leaves libsndfile's default encoding quality.
    if (quality >= 0) {
        sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    std::vector<float> block;
    constexpr std::size_t kBlock = 4096;
    bool ok = true;
    // Frames go out in blocks of 4096, each interleaved by the callback, and writing stops at the
    // first short write.
    for (std::size_t at = 0; at < frames && ok; at += kBlock) {
        const std::size_t count = std::min(kBlock, frames - at);
        block.clear();
        for (std::size_t i = 0; i < count; ++i) {
            frame(at + i, block);
        }
        ok = sf_writef_float(file, block.data(), static_cast<sf_count_t>(count)) ==
             static_cast<sf_count_t>(count);
    }
    // The file is closed even after a failed write. Success needs every block written and the
    // close to succeed.
    return sf_close(file) == 0 && ok;
}

}  // namespace

bool WriteAudio(const std::string& path, const std::vector<float>& samples, double sampleRate,
                AudioFormat format, int channels, double quality) {
    return Write(path, samples.size(), sampleRate, format, channels, quality,
                 [&](std::size_t i, std::vector<float>& block) {
                     // The same sample is copied into every channel of the frame.
                     block.insert(block.end(), static_cast<std::size_t>(channels), samples[i]);
                 });
}

bool WriteStereo(const std::string& path, const RenderedAudio& audio, double sampleRate,
                 AudioFormat format, double quality) {
    // An empty right channel, as Render leaves it for kSame, is written as mono.
    if (audio.right.empty()) {
        return WriteAudio(path, audio.left, sampleRate, format, 1, quality);
    }
    return Write(path, audio.left.size(), sampleRate, format, 2, quality,
                 [&](std::size_t i, std::vector<float>& block) {
                     // Left and right are interleaved, so `right` must be at least as long as
                     // `left`. Render makes them equal.
                     block.push_back(audio.left[i]);
                     block.push_back(audio.right[i]);
                 });
}

}  // namespace skellan::test
