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
// or float), FLAC, Ogg Vorbis and the other formats libsndfile reads, at a sample rate the
// receiver reads. A file cut short is read as far as it goes.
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
    // The date its recorder wrote into it, as written; empty when none.
    const std::string& dateTag() const { return dateTag_; }

    // Up to `block.size()` mono samples into `block`; returns how many, 0 at the end.
    std::size_t Read(std::span<float> block);
    // The same, the first two channels apart (a mono file's one channel in both).
    std::size_t ReadTwo(std::span<float> left, std::span<float> right);
    // Once Read has returned 0: why the audio ended before the file says it does ("the file
    // is cut short (truncated)", or the reason it cannot be read further); nothing when the
    // audio was whole.
    const std::optional<std::string>& endedEarly() const { return endedEarly_; }

  private:
    AudioFile() = default;
    // Up to `wanted` frames into interleaved_; returns how many.
    std::size_t ReadFrames(std::size_t wanted);

    std::string path_;
    void* file_ = nullptr;  // SNDFILE
    double sampleRate_ = 0;
    int channels_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t read_ = 0;
    std::string dateTag_;
    bool cutShort_ = false;  // seen in the file's structure before reading
    bool finished_ = false;
    std::optional<std::string> endReason_;  // known at the last read that gave samples
    std::optional<std::string> endedEarly_;
    std::vector<float> interleaved_;
};

}  // namespace skellan::recording
