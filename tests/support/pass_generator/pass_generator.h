#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skellan::test {

// The text of a pass: a call-up, then telemetry frames (six rows of ten groups) with a line
// of chatter between them, every line ended by CR LF.
struct PassText {
    std::string text;
    std::vector<std::string> telemetryLines;  // in order, without CR LF
};

// About `characters` characters of text; the readings wander slowly from a fixed seed.
PassText MakePassText(std::size_t characters, std::uint32_t seed);

// The five-bit codes for text, with a letters or figures shift wherever the next character
// needs one (a letters shift first).
std::vector<int> TeleprinterCodes(const std::string& text);

// How the two channels of a stereo recording carry the signal.
enum class StereoMode {
    kSame,      // both channels alike
    kLeftOnly,  // the signal on the left; the right has noise of its own
    kRightOnly,
    kInverted,  // the right is the left inverted (an internal microphone)
};

struct FskSettings {
    double sampleRate = 8000;
    double baud = 45.45;
    double markHz = 2125;  // at the start; mark above or below space
    double spaceHz = 1275;
    double driftHz = 0;         // both tones move by this much ...
    double driftSeconds = 600;  // ... over this time, then stay
    int driftSteps = 0;         // 0: smoothly; n: in n equal jumps
    // A pass's Doppler shift: the tones move from this much above to this much below their
    // frequencies along a tanh of this time constant, centred on the middle of the
    // transmission (there the fastest: dopplerHz / dopplerSeconds Hz a second).
    double dopplerHz = 0;
    double dopplerSeconds = 200;
    double snrDb = 200;             // signal to white noise in 3 kHz of bandwidth
    double fadeDepth = 0;           // 0..1: the amplitude dips by this fraction ...
    double fadePeriodSeconds = 40;  // ... and recovers, this often
    double upperToneDb = 0;         // the upper tone's level against the lower (a tilted passband)
    double leadSeconds = 1;         // steady mark before the first and after the last character
    double amplitude = 0.3;
    std::uint32_t seed = 1;

    // The keying clock: the rate wanders by this fraction either way (a sine of this
    // period), and every bit edge moves at random by up to this fraction of a bit.
    double wanderFraction = 0;
    double wanderPeriodSeconds = 90;
    double jitterFraction = 0;
    // Stop bits after each character: 1.5 for the beacon, 1 or 2 for other keyers.
    double stopBits = 1.5;
    // False: the keyer switches between two free-running oscillators, so the phase jumps
    // at every edge.
    bool phaseContinuous = true;

    // The satellite's spin: every period the signal dips by this many dB, for this long
    // (a raised-cosine dip, the deepest in its middle). The SNR is that between the dips.
    double spinFadeDb = 0;
    double spinPeriodSeconds = 4;
    double spinFadeSeconds = 0.4;

    // A receiver's passband: flat between the edges, -3 dB at them, falling this many dB
    // per 100 Hz beyond; applied to everything the receiver hears (signal, noise,
    // interference). 0: no filter.
    double passbandLowHz = 300;
    double passbandHighHz = 2700;
    double skirtDbPer100Hz = 0;

    // Bursts of noise this many dB above the signal, this long, about this often, and an AGC
    // (fast attack, slow decay) that the receiver applies after them. 0: none.
    double burstDb = 0;
    double burstSeconds = 0.06;
    double burstEverySeconds = 3;
    double agcDecaySeconds = 1.0;
    // The bursts in the audio, or only in what the AGC hears (a strong signal beside the
    // audio's passband): then the AGC alone is heard, turning signal and noise down alike.
    bool burstsInAudio = true;

    // Impulse noise: clicks (single spikes this many times the signal's amplitude, this many a
    // second) and static crashes (decaying bursts, this loud, this many a second).
    double clicksPerSecond = 0;
    double clickAmplitude = 20;
    double crashesPerSecond = 0;
    double crashAmplitude = 10;

    // Steady carriers at these frequencies (Hz), each at this level against the signal.
    std::vector<double> carriersHz;
    double carrierDb = 0;
    // Another FSK signal at the signal's level: this centre and shift (Hz), 0 centre: none.
    double otherFskCentreHz = 0;
    double otherFskShiftHz = 170;
    // Speech-like noise (formants, pitch and syllables) at this level against the signal.
    double speechDb = -200;

    // Noise alone this long before and after the transmission (a long recording).
    double quietSeconds = 0;

    // Two channels when not kSame; Render gives both.
    StereoMode stereo = StereoMode::kSame;
};

// Continuous-phase FSK: each code as a start bit (space), five data bits (first bit first,
// mark for 1) and `stopBits` stop bits (mark), back to back, with everything `settings` adds.
// Mono: the left channel of Render.
std::vector<float> Modulate(const std::vector<int>& codes, const FskSettings& settings);

struct RenderedAudio {
    std::vector<float> left;
    std::vector<float> right;  // empty for mono
};
RenderedAudio Render(const std::vector<int>& codes, const FskSettings& settings);

// Seconds of audio that Modulate gives for `count` codes.
double AirSeconds(std::size_t count, const FskSettings& settings);

enum class AudioFormat {
    kWavPcm8,
    kWavPcm16,
    kWavPcm24,
    kWavPcm32,
    kWavFloat,
    kFlac,
    kOgg,
    kMp3,  // MPEG layer III, which the reader opens too
};

// Writes the samples into every channel; returns false when the file cannot be written.
// `quality` (0..1) is Ogg Vorbis's; negative keeps the library's default.
bool WriteAudio(const std::string& path, const std::vector<float>& samples, double sampleRate,
                AudioFormat format, int channels = 1, double quality = -1);
// Writes two channels.
bool WriteStereo(const std::string& path, const RenderedAudio& audio, double sampleRate,
                 AudioFormat format, double quality = -1);

}  // namespace skellan::test
