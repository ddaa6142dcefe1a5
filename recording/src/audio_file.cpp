#include "skellan/recording/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <variant>
#include <vector>

#include "skellan/files/regular_file.h"
#include "skellan/modem/rtty_receiver.h"

namespace skellan::recording {
namespace {

constexpr const char* kAction = "read the recording";
constexpr const char* kCutShort = "the file is cut short (truncated)";
// A length past this is the library's way of saying that the header did not tell it.
constexpr std::int64_t kUnknownLength = std::int64_t{1} << 62;
// Interleaved samples read at once: memory stays small whatever the channel count.
constexpr std::size_t kMostInterleaved = 1 << 16;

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

std::uint32_t BigEndian32(const unsigned char* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) |
           bytes[3];
}

// True when an MP3 file's first frame says how long the stream is (a "Xing" or "Info" frame,
// as encoders write at the start) and the file is shorter. The library cannot open such a
// file when it ends before its audio, and says that it is no regular file.
bool MpegCutShort(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    unsigned char head[10];
    if (ec || !file.read(reinterpret_cast<char*>(head), sizeof head)) {
        return false;
    }
    std::uint64_t start = 0;  // of the first frame, after an ID3v2 tag
    if (std::memcmp(head, "ID3", 3) == 0) {
        // Seven bits a byte.
        start = 10 + ((head[6] & 0x7Fu) << 21 | (head[7] & 0x7Fu) << 14 | (head[8] & 0x7Fu) << 7 |
                      (head[9] & 0x7Fu));
        if ((head[5] & 0x10) != 0) {
            start += 10;  // a footer
        }
    }
    // The frame header and its side information come before the length: at most 4 + 2 + 32
    // bytes, and the length's fields at most 12 bytes past its name.
    unsigned char frame[64] = {};
    file.seekg(static_cast<std::streamoff>(start));
    file.read(reinterpret_cast<char*>(frame), sizeof frame);
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) {
        return false;
    }
    for (std::size_t at = 4; at + 16 <= got; ++at) {
        if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0) {
            continue;
        }
        const std::uint32_t flags = BigEndian32(frame + at + 4);
        if ((flags & 2) == 0) {
            return false;  // no length given
        }
        const std::uint32_t bytes = BigEndian32(frame + at + ((flags & 1) != 0 ? 12 : 8));
        return start + bytes > size;
    }
    return false;
}

std::uint32_t OggCrc(const unsigned char* bytes, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) {
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    }
    return crc;
}

// True when an Ogg stream does not end with its last page whole and marked as the end of
// the stream: the library reads such a file to where it stops without a word.
bool OggCutShort(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!file || ec) {
        return false;
    }
    constexpr std::uint64_t kLongestPage = 27 + 255 + 255 * 255;
    const std::uint64_t from = size > 2 * kLongestPage ? size - 2 * kLongestPage : 0;
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
    file.seekg(static_cast<std::streamoff>(from));
    if (!file.read(reinterpret_cast<char*>(tail.data()),
                   static_cast<std::streamsize>(tail.size()))) {
        return false;
    }
    // The last page whose checksum holds; "OggS" may also occur inside a page's data.
    for (std::size_t at = tail.size() >= 27 ? tail.size() - 27 : 0; at-- > 0;) {
        if (std::memcmp(tail.data() + at, "OggS", 4) != 0 || at + 27 > tail.size()) {
            continue;
        }
        const std::size_t segments = tail[at + 26];
        if (at + 27 + segments > tail.size()) {
            continue;
        }
        std::size_t length = 27 + segments;
        for (std::size_t k = 0; k < segments; ++k) {
            length += tail[at + 27 + k];
        }
        if (at + length > tail.size()) {
            continue;
        }
        std::vector<unsigned char> page(tail.begin() + static_cast<std::ptrdiff_t>(at),
                                        tail.begin() + static_cast<std::ptrdiff_t>(at + length));
        const std::uint32_t stored = LittleEndian32(page.data() + 22);
        std::fill(page.begin() + 22, page.begin() + 26, 0);
        if (OggCrc(page.data(), page.size()) != stored) {
            continue;
        }
        const bool endOfStream = (page[5] & 0x04) != 0;
        return !endOfStream || at + length != tail.size();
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
        if (MpegCutShort(path)) {
            error = FileError{kAction, path, kCutShort};
            return nullptr;
        }
        // The library says of a file it cannot make sense of, now and then, that it does not
        // exist or is no regular file; it is one, and was opened.
        const std::string said = sf_strerror(nullptr);
        error = FileError{kAction, path,
                          said.find("regular file") != std::string::npos
                              ? "not an audio file that can be read"
                              : "not an audio file that can be read (" + said + ")"};
        return nullptr;
    }
    std::unique_ptr<AudioFile> audio(new AudioFile);
    audio->path_ = path;
    audio->file_ = file;
    audio->sampleRate_ = info.samplerate;
    audio->channels_ = info.channels;
    if (const char* date = sf_get_string(file, SF_STR_DATE)) {
        audio->dateTag_ = date;
    }
    audio->frames_ = info.frames < kUnknownLength ? info.frames : -1;
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_OGG:
            audio->cutShort_ = OggCutShort(path);
            break;
        case SF_FORMAT_MPEG:
            audio->cutShort_ = MpegCutShort(path);
            break;
        default:
            audio->cutShort_ = WaveDataCutShort(path);
            break;
    }
    if (info.channels <= 0) {
        error = FileError{kAction, path, "not an audio file that can be read"};
        return nullptr;
    }
    if (const auto problem = modem::SampleRateProblem(info.samplerate)) {
        error = FileError{kAction, path, *problem};
        return nullptr;
    }
    if (info.frames == 0) {
        error = FileError{kAction, path, audio->cutShort_ ? kCutShort : "it holds no audio"};
        return nullptr;
    }
    return audio;
}

std::size_t AudioFile::ReadFrames(std::size_t wanted) {
    if (finished_) {
        endedEarly_ = endReason_;
        return 0;
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t frames =
        std::min(wanted, std::max<std::size_t>(1, kMostInterleaved / channels));
    interleaved_.resize(frames * channels);
    const sf_count_t got =
        sf_readf_float(Handle(file_), interleaved_.data(), static_cast<sf_count_t>(frames));
    const bool failed = got < 0 || sf_error(Handle(file_)) != SF_ERR_NO_ERROR;
    const auto count = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    read_ += static_cast<std::int64_t>(count);
    // What was read before a failure is kept; the next read gives the end, and only then is
    // it told why.
    if (failed || count == 0) {
        finished_ = true;
        if (cutShort_ || read_ < frames_) {
            endReason_ = kCutShort;
        } else if (failed) {
            endReason_ = std::string("the audio is damaged (") + sf_strerror(Handle(file_)) + ")";
        }
        if (count == 0) {
            endedEarly_ = endReason_;
        }
    }
    return count;
}

std::size_t AudioFile::Read(std::span<float> block) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t count = ReadFrames(block.size());
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved_[i * channels + c];
        }
        block[i] = sum / static_cast<float>(channels);
    }
    return count;
}

std::size_t AudioFile::ReadTwo(std::span<float> left, std::span<float> right) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t count = ReadFrames(std::min(left.size(), right.size()));
    for (std::size_t i = 0; i < count; ++i) {
        left[i] = interleaved_[i * channels];
        right[i] = interleaved_[i * channels + (channels > 1 ? 1 : 0)];
    }
    return count;
}

}  // namespace skellan::recording
