#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skellan/files/file_error.h"

namespace skellan::recording {

// A recording opened for reading in blocks, mixed down to mono: WAV (8 to 32-bit integer
// or float), FLAC, Ogg Vorbis and the other formats libsndfile reads.
class AudioFile {
  public:
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // The file, or why it cannot be read as audio.
    static std::unique_ptr<AudioFile> Open(const std::string& path,
                                           std::optional<FileError>& error);

    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::int64_t frames() const { return frames_; }  // as the header says; -1 when it does not

    // Up to `block.size()` mono samples into `block`; returns how many, 0 at the end. A
    // read that fails, or an end before the header's length, sets `error`.
    std::size_t Read(std::span<float> block, std::optional<FileError>& error);
    // The same, the first two channels apart (a mono file's one channel in both).
    std::size_t ReadTwo(std::span<float> left, std::span<float> right,
                        std::optional<FileError>& error);

  private:
    AudioFile() = default;
    // Up to `frames` frames into interleaved_; returns how many.
    std::size_t ReadFrames(std::size_t frames, std::optional<FileError>& error);

    std::string path_;
    void* file_ = nullptr;  // SNDFILE
    double sampleRate_ = 0;
    int channels_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t read_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace skellan::recording
