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

struct FskSettings {
    double sampleRate = 8000;
    double baud = 45.45;
    double markHz = 2125;  // at the start; mark above or below space
    double spaceHz = 1275;
    double driftHz = 0;             // both tones move by this much ...
    double driftSeconds = 600;      // ... over this time, then stay
    int driftSteps = 0;             // 0: smoothly; n: in n equal jumps
    double snrDb = 200;             // signal to white noise in 3 kHz of bandwidth
    double fadeDepth = 0;           // 0..1: the amplitude dips by this fraction ...
    double fadePeriodSeconds = 40;  // ... and recovers, this often
    double upperToneDb = 0;         // the upper tone's level against the lower (a tilted passband)
    double leadSeconds = 1;         // steady mark before the first and after the last character
    double amplitude = 0.3;
    std::uint32_t seed = 1;
};

// Continuous-phase FSK: each code as a start bit (space), five data bits (first bit first,
// mark for 1) and 1.5 stop bits (mark), back to back.
std::vector<float> Modulate(const std::vector<int>& codes, const FskSettings& settings);

// Seconds of audio that Modulate gives for `count` codes.
double AirSeconds(std::size_t count, const FskSettings& settings);

enum class AudioFormat { kWavPcm8, kWavPcm16, kWavPcm24, kWavPcm32, kWavFloat, kFlac, kOgg };

// Writes the samples into every channel; returns false when the file cannot be written.
bool WriteAudio(const std::string& path, const std::vector<float>& samples, double sampleRate,
                AudioFormat format, int channels = 1);

}  // namespace skellan::test
