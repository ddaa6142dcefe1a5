#include "skellan/recording/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <variant>

#include "skellan/files/regular_file.h"

namespace skellan::recording {
namespace {

constexpr const char* kAction = "read the recording";
constexpr const char* kCutShort = "the file is cut short (truncated)";
// A length past this is the library's way of saying that the header did not tell it.
constexpr std::int64_t kUnknownLength = std::int64_t{1} << 62;

SNDFILE* Handle(void* file) {
    return static_cast<SNDFILE*>(file);
}

std::uint32_t LittleEndian32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// True when a RIFF WAVE file's data chunk claims more bytes than the file has. The library
// reads such a file to its end without a word, as if it were whole.
bool WaveDataCutShort(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[12];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return false;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return false;
    }
    std::uint64_t at = 12;
    unsigned char chunk[8];
    while (file.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const std::uint32_t length = LittleEndian32(chunk + 4);
        at += 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            // 0 and all ones are left by writers that could not go back to fill it in.
            return length != 0 && length != 0xFFFFFFFF && at + length > size;
        }
        at += length + (length & 1);
        file.seekg(static_cast<std::streamoff>(at));
    }
    return false;
}

}  // namespace

AudioFile::~AudioFile() {
    if (file_ != nullptr) {
        sf_close(Handle(file_));
    }
}

std::unique_ptr<AudioFile> AudioFile::Open(const std::string& path,
                                           std::optional<FileError>& error) {
    // Only a regular file: a pipe would block the program for good and a device never end.
    // Checked without blocking, before the library opens it.
    auto opened = RegularFile::Open(path, kAction);
    if (auto* failure = std::get_if<FileError>(&opened)) {
        error = *failure;
        return nullptr;
    }
    const std::optional<FileStamp> stamp = std::get<std::unique_ptr<RegularFile>>(opened)->Stamp();
    if (stamp && stamp->size == 0) {
        error = FileError{kAction, path, "the file is empty"};
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = FileError{
            kAction, path,
            std::string("not an audio file that can be read (") + sf_strerror(nullptr) + ")"};
        return nullptr;
    }
    if (WaveDataCutShort(path)) {
        sf_close(file);
        error = FileError{kAction, path, kCutShort};
        return nullptr;
    }
    std::unique_ptr<AudioFile> audio(new AudioFile);
    audio->path_ = path;
    audio->file_ = file;
    audio->sampleRate_ = info.samplerate;
    audio->channels_ = info.channels;
    audio->frames_ = info.frames < kUnknownLength ? info.frames : -1;
    if (info.channels <= 0 || info.samplerate <= 0) {
        error = FileError{kAction, path, "not an audio file that can be read"};
        return nullptr;
    }
    if (info.frames == 0) {
        error = FileError{kAction, path, "it holds no audio"};
        return nullptr;
    }
    return audio;
}

std::size_t AudioFile::ReadFrames(std::size_t frames, std::optional<FileError>& error) {
    const auto channels = static_cast<std::size_t>(channels_);
    interleaved_.resize(frames * channels);
    const sf_count_t got =
        sf_readf_float(Handle(file_), interleaved_.data(), static_cast<sf_count_t>(frames));
    if (got < 0 || sf_error(Handle(file_)) != SF_ERR_NO_ERROR) {
        error = FileError{
            kAction, path_,
            std::string("the audio is cut short or damaged (") + sf_strerror(Handle(file_)) + ")"};
        return 0;
    }
    read_ += got;
    if (got == 0 && read_ < frames_) {
        error = FileError{kAction, path_, kCutShort};
    }
    return static_cast<std::size_t>(got);
}

std::size_t AudioFile::Read(std::span<float> block, std::optional<FileError>& error) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t count = ReadFrames(block.size(), error);
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved_[i * channels + c];
        }
        block[i] = sum / static_cast<float>(channels);
    }
    return count;
}

std::size_t AudioFile::ReadTwo(std::span<float> left, std::span<float> right,
                               std::optional<FileError>& error) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t count = ReadFrames(std::min(left.size(), right.size()), error);
    for (std::size_t i = 0; i < count; ++i) {
        left[i] = interleaved_[i * channels];
        right[i] = interleaved_[i * channels + (channels > 1 ? 1 : 0)];
    }
    return count;
}

}  // namespace skellan::recording
