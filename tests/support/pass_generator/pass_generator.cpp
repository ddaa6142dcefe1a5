#include "pass_generator.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "skellan/modem/baudot.h"

namespace skellan::test {
namespace {

constexpr double kBitsPerCharacter = 7.5;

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

PassText MakePassText(std::size_t characters, std::uint32_t seed) {
    static const std::array<const char*, 6> kChatter = {
        "HI HI TLM FOLLOWS", "QRM QRM",
        "RYRYRYRYRYRY",      "VVV VVV",
        "TEST DE BEACON 73", "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890"};
    std::mt19937 random(seed);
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
            pass.telemetryLines.push_back(line);
        }
        pass.text +=
            kChatter[std::uniform_int_distribution<std::size_t>(0, kChatter.size() - 1)(random)];
        pass.text += "\r\n";
    }
    return pass;
}

std::vector<int> TeleprinterCodes(const std::string& text) {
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
    return 2 * settings.leadSeconds +
           static_cast<double>(count) * kBitsPerCharacter / settings.baud;
}

std::vector<float> Modulate(const std::vector<int>& codes, const FskSettings& s) {
    const auto total = static_cast<std::size_t>(AirSeconds(codes.size(), s) * s.sampleRate);
    std::vector<float> samples(total);
    const double meanFade = 1 - s.fadeDepth + 3 * s.fadeDepth * s.fadeDepth / 8;
    const double signalPower = s.amplitude * s.amplitude / 2 * meanFade;
    const double noiseSigma =
        std::sqrt(signalPower / std::pow(10, s.snrDb / 10) * (s.sampleRate / 2) / 3000);
    std::mt19937 random(s.seed);
    std::normal_distribution<double> noise(0, noiseSigma);
    const double upperGain = std::pow(10, s.upperToneDb / 20);
    double phase = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / s.sampleRate;
        const double bits = (t - s.leadSeconds) * s.baud;
        bool mark = true;
        if (bits >= 0) {
            const auto character = static_cast<std::size_t>(bits / kBitsPerCharacter);
            const double within = bits - static_cast<double>(character) * kBitsPerCharacter;
            if (character < codes.size() && within < 6) {
                mark = within >= 1 && ((codes[character] >> (static_cast<int>(within) - 1)) & 1);
            }
        }
        double progress = std::min(t / s.driftSeconds, 1.0);
        if (s.driftSteps > 0) {
            progress = std::floor(progress * s.driftSteps) / s.driftSteps;
        }
        const double frequency = (mark ? s.markHz : s.spaceHz) + s.driftHz * progress;
        phase = std::fmod(phase + 2 * std::numbers::pi * frequency / s.sampleRate,
                          2 * std::numbers::pi);
        const double fade =
            1 -
            s.fadeDepth * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / s.fadePeriodSeconds));
        const bool upper = mark == (s.markHz > s.spaceHz);
        const double tilt = upper ? upperGain : 1.0;
        samples[i] =
            static_cast<float>(s.amplitude * tilt * fade * std::sin(phase) + noise(random));
    }
    return samples;
}

bool WriteAudio(const std::string& path, const std::vector<float>& samples, double sampleRate,
                AudioFormat format, int channels) {
    SF_INFO info{};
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
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    std::vector<float> frames;
    constexpr std::size_t kBlock = 4096;
    bool ok = true;
    for (std::size_t at = 0; at < samples.size() && ok; at += kBlock) {
        const std::size_t count = std::min(kBlock, samples.size() - at);
        frames.clear();
        for (std::size_t i = 0; i < count; ++i) {
            frames.insert(frames.end(), static_cast<std::size_t>(channels), samples[at + i]);
        }
        ok = sf_writef_float(file, frames.data(), static_cast<sf_count_t>(count)) ==
             static_cast<sf_count_t>(count);
    }
    return sf_close(file) == 0 && ok;
}

}  // namespace skellan::test
