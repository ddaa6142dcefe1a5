// Writes the seeds of fuzz_recording into a folder: a second of the beacon's keying at 8 kHz
// in every format the recording reader opens and libsndfile writes, whole and cut short, in
// mono, stereo and three channels, each behind the byte that sends it the whole way (decode)
// or through the reader alone; and the same keying as bare samples for the receiver.
//
//   make_recording_seeds FOLDER
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 8000;

// Continuous-phase FSK at 45.45 baud, 850 Hz shift: mark idle, then "RY" over and over
// (start bit, five data bits, 1.5 stop bits), with a little noise-like dither.
std::vector<float> Keying(double seconds) {
    const int kCodes[] = {0x0A, 0x15};  // R and Y
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    double phase = 0;
    unsigned dither = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double bits = (t - 0.1) * 45.45;  // a tenth of a second of mark first
        bool mark = true;
        if (bits >= 0) {
            const auto character = static_cast<int>(bits / 7.5);
            const double bit = bits - character * 7.5;
            const int code = kCodes[character % 2];
            mark = bit < 1   ? false
                   : bit < 6 ? ((code >> static_cast<int>(bit - 1)) & 1) != 0
                             : true;
        }
        phase += 2 * std::numbers::pi * (mark ? 2125 : 1275) / kRate;
        dither = dither * 1103515245u + 12345u;
        samples[i] = static_cast<float>(0.3 * std::sin(phase) +
                                        0.01 * (static_cast<double>(dither >> 16) / 32768.0 - 1));
    }
    return samples;
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteSeed(const std::string& path, char way, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.put(way);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or nothing when libsndfile cannot write the format here.
std::string Encode(const std::string& scratch, int format, int channels,
                   const std::vector<float>& mono) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(scratch.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return {};
    }
    std::vector<float> frames;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        for (int c = 0; c < channels; ++c) {
            frames.push_back(c == 1 ? -mono[i] : mono[i]);  // the second channel inverted
        }
    }
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(file);
    return ReadAll(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_recording_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string scratch = folder + "/scratch";
    const struct {
        const char* name;
        int format;
        int channels;
        double seconds;
    } kinds[] = {
        {"wav8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1.0},
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1.0},
        {"wav16-stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0.5},
        {"wav24-three", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 0.3},
        {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 0.5},
        {"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 0.5},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1, 0.5},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 0.5},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 0.5},
        {"au", SF_FORMAT_AU | SF_FORMAT_ULAW, 1, 1.0},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_ALAW, 1, 1.0},
        {"wav-gsm", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 2.0},
        {"wav-adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 2.0},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 1.5},
        {"flac-stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 1.0},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 3.0},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 3.0},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 3.0},
    };
    int written = 0;
    for (const auto& kind : kinds) {
        const std::string bytes = Encode(scratch, kind.format, kind.channels, Keying(kind.seconds));
        if (bytes.empty()) {
            std::fprintf(stderr, "make_recording_seeds: libsndfile cannot write %s here\n",
                         kind.name);
            continue;
        }
        const std::string base = folder + "/" + kind.name;
        WriteSeed(base + "-decode", 0, bytes);
        WriteSeed(base + "-read", 2 + 4 * 8, bytes);  // blocks of 256 frames
        WriteSeed(base + "-cut", 0, bytes.substr(0, bytes.size() * 2 / 3));
        written += 3;
    }
    std::remove(scratch.c_str());
    // Bare samples: 8-bit at 8 kHz and 16-bit at 48 kHz (a sixth of the keying, repeated),
    // with a sample that is not a number.
    const std::vector<float> keying = Keying(1.0);
    std::string eight = {3, 0, 2 + 3 * 2, 9};
    for (const float sample : keying) {
        eight += static_cast<char>(static_cast<int>(std::lround(sample * 127)) + 128);
    }
    WriteSeed(folder + "/samples8", eight[0], eight.substr(1));
    std::string sixteen = {3, 8, 1 + 3 * 15, 12};
    for (std::size_t i = 0; i < keying.size() / 6; ++i) {
        const auto sample = static_cast<short>(std::lround(keying[i] * 32767));
        sixteen.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    WriteSeed(folder + "/samples16", sixteen[0], sixteen.substr(1));
    std::string floats = {3, 0, 0, 9};
    const float kNotANumber = std::nanf("");
    for (std::size_t i = 0; i < 2000; ++i) {
        const float sample = i == 1000 ? kNotANumber : keying[i];
        floats.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    WriteSeed(folder + "/samples-float", floats[0], floats.substr(1));
    std::printf("%d seeds in %s\n", written + 3, folder.c_str());
    return 0;
}
