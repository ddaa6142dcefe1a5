// Decodes arbitrary bytes as a log and writes its report, both from memory through
// buffers and reads of a size the input chooses, so that lines, line ends and long lines
// cross every kind of boundary. Everything is compared with a plain decoder written
// straight from the rules: every channel's whole history, sample by sample and in order
// with its raw reading and reception time,
// the complete-line count, the status text and the report byte for byte. A share of the
// inputs also goes through a real file, as the program reads it.
//
// Input: byte 0 chooses the reader's buffer size (16 bytes to 2 KiB), byte 1 the largest
// single read (1 byte to 4 KiB); the rest is the log.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "skellan/report/report.h"
#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/number_format.h"

namespace {

using Characters = std::vector<std::uint32_t>;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// Code points of a strictly valid UTF-8 line, or nothing.
bool DecodeUtf8(std::string_view bytes, Characters& out) {
    out.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) {
                extra = 1;
            } else if ((b & 0xF0) == 0xE0) {
                extra = 2;
            } else if ((b & 0xF8) == 0xF0) {
                extra = 3;
            } else {
                return false;
            }
        }
        std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= bytes.size())
                return false;
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The characters of a line, "Ø" already "0", and whether the line is UTF-8.
bool LineCharacters(std::string_view line, Characters& chars) {
    const bool utf8 = DecodeUtf8(line, chars);
    if (!utf8) {
        chars.assign(line.begin(), line.end());
        for (auto& c : chars)
            c &= 0xFF;
    }
    for (auto& c : chars) {
        if (c == 0xD8)
            c = '0';
    }
    return utf8;
}

// The row rule: a vote per group whose id is a row digit followed by its own group digit,
// one for a row mark "r0000" in columns 50-54, a single most-voted row or none.
int ReferenceRow(const Characters& chars, unsigned& groups) {
    int votes[6] = {};
    unsigned voters[6] = {};
    for (std::size_t g = 0; g < 10; ++g) {
        const std::size_t id = 1 + 6 * g;
        if (id + 1 < chars.size() && chars[id] >= '0' && chars[id] <= '5' &&
            chars[id + 1] == '0' + g) {
            ++votes[chars[id] - '0'];
            voters[chars[id] - '0'] |= 1u << g;
        }
    }
    if (chars.size() >= 54 && chars[49] >= '0' && chars[49] <= '5' && chars[50] == '0' &&
        chars[51] == '0' && chars[52] == '0' && chars[53] == '0') {
        ++votes[chars[49] - '0'];
    }
    int best = -1, most = 0, holders = 0;
    for (int r = 0; r < 6; ++r) {
        if (votes[r] > most) {
            best = r, most = votes[r], holders = 1;
        } else if (votes[r] == most && most > 0) {
            ++holders;
        }
    }
    if (holders != 1)
        return -1;
    groups = voters[best];
    return best;
}

// Leading blanks, a sign, digits with one point; no digit reads 0.
double ReferenceValue(const Characters& chars, std::size_t start) {
    std::string field;
    for (std::size_t i = start; i < start + 3 && i < chars.size(); ++i) {
        field += chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?';
    }
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    std::string number;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        number += field[i++];
    bool point = false, digit = false;
    for (; i < field.size(); ++i) {
        if (field[i] >= '0' && field[i] <= '9') {
            digit = true;
        } else if (field[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number += field[i];
    }
    return digit ? std::strtod(number.c_str(), nullptr) : 0.0;
}

// The receive prefix: "RX (YYYY-MM-DD HH:MMZ): " or "RX <number> : <word> (...): ", the
// number of at most 16 characters, the word of at most 16, with a real date and time, the
// time with or without seconds; or "RX (+H:MM:SS): ", the time since an unknown start, with
// one to three digits of hours. Its length, or 0.
std::size_t ReferencePrefix(std::string_view line, skellan::UtcSeconds& time) {
    static const std::regex kPrefix(
        "^RX (?:(?=[0-9.]{1,16} : )[0-9]+(?:\\.[0-9]*)? : [A-Za-z0-9_/-]{1,16} )?"
        "\\(([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})(?::([0-5][0-9]))?Z\\): ");
    static const std::regex kOffset("^RX \\(\\+[0-9]{1,3}:[0-5][0-9]:[0-5][0-9]\\): ");
    time = skellan::kNoTime;
    std::match_results<std::string_view::const_iterator> match;
    if (line.substr(0, 3) != "RX ") {
        return 0;
    }
    if (std::regex_search(line.begin(), line.end(), match, kOffset)) {
        return static_cast<std::size_t>(match.length(0));
    }
    if (!std::regex_search(line.begin(), line.end(), match, kPrefix)) {
        return 0;
    }
    const auto field = [&](int i) { return std::stoi(match[i].str()); };
    const int year = field(1), month = field(2), day = field(3), hour = field(4), minute = field(5);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59)
        return 0;
    std::tm civil{};
    civil.tm_year = year - 1900, civil.tm_mon = month - 1, civil.tm_mday = day;
    civil.tm_hour = hour, civil.tm_min = minute;
    civil.tm_sec = match[6].matched ? field(6) : 0;
    time = timegm(&civil);
    return static_cast<std::size_t>(match.length(0));
}

struct Sample {
    double value;
    double raw;
    skellan::UtcSeconds time;
};

struct Reference {
    std::array<std::vector<Sample>, skellan::kChannelCount> histories;
    std::int64_t completeLines = 0;
    std::int64_t notStored = 0;
    std::string completeLineText;  // as the report lists them

    void Line(std::string_view line) {
        skellan::UtcSeconds time;
        const std::size_t prefix = ReferencePrefix(line, time);
        Characters chars;
        const bool utf8 = LineCharacters(line.substr(prefix), chars);
        const bool complete = chars.size() >= 55 && chars[0] == '-' && chars[6] == '-' &&
                              chars[12] == '-' && chars[18] == '-' && chars[54] == '-';
        if (!complete)
            return;
        ++completeLines;
        std::string replaced(line);
        if (utf8) {
            for (std::size_t at; (at = replaced.find("\xC3\x98")) != std::string::npos;)
                replaced.replace(at, 2, "0");
        } else {
            for (char& c : replaced)
                c = c == '\xD8' ? '0' : c;
        }
        completeLineText += replaced + "\r\n";

        unsigned groups = 0;
        const int row = ReferenceRow(chars, groups);
        if (row < 0)
            return;
        for (int g = 0; g < 10; ++g) {
            if (!(groups & (1u << g)))
                continue;
            const skellan::DecodeEntry& entry = skellan::DecodeTable[row][g];
            const double raw = ReferenceValue(chars, 3 + 6 * g);
            const double value = skellan::Convert(entry, raw);
            if (!std::isfinite(value))
                continue;
            std::vector<Sample>& history = histories[entry.target];
            if (history.size() < skellan::kMaxSamples) {
                history.push_back({value, raw, time});
            } else {
                ++notStored;
            }
        }
    }

    void Log(std::string_view data) {
        if (data.substr(0, 3) == "\xEF\xBB\xBF")
            data.remove_prefix(3);
        std::size_t start = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\r' || data[i] == '\n') {
                Line(data.substr(start, i - start));
                if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                    ++i;
                start = i + 1;
            }
        }
        if (start < data.size())
            Line(data.substr(start));
    }
};

class StatusDisplay : public skellan::NullDisplay {
  public:
    void SetStatusText(const std::string& text) override { status = text; }
    std::string status;
};

const std::string& Folder() {
    static const std::string folder = [] {
        // In memory where there is such a folder: every save syncs its file to the disk.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string path = std::string(base) + "/skellan-fuzz-" + std::to_string(getpid());
        std::string command = "mkdir -p '" + path + "'";
        Check(std::system(command.c_str()) == 0, "temporary folder");
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Sizes spread from the smallest to a few kilobytes, a power of two apart and then some.
    const std::size_t bufferSize = (std::size_t{16} << (data[0] % 8)) + data[0] / 8;
    const std::size_t largestRead = (std::size_t{1} << (data[1] % 13)) + data[1] / 13;
    const std::string_view log(reinterpret_cast<const char*>(data) + 2, size - 2);
    // The text of Skellan's own receiver is read with more than the plain rules; its unit
    // tests cover it.
    std::string_view text = log;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    if (text.substr(0, 16) == "Skellan receiver")
        return 0;

    Reference expected;
    expected.Log(log);

    skellan::Module1 module;
    StatusDisplay display;
    module.CurrentLogPath = "/logs/pass.txt";
    skellan::InitChannels(module, display);
    skellan::MemorySource source(log, largestRead);
    Check(!skellan::DecodeLogFrom(source, module, display, bufferSize), "decode failed");

    Check(module.CompleteLineCount == expected.completeLines, "complete-line count");
    Check(display.status == skellan::StatusText(module.CurrentLogPath, expected.completeLines,
                                                expected.notStored),
          "status text");
    for (int i = 0; i < skellan::kChannelCount; ++i) {
        const skellan::ChannelRecord& channel = module.Channels[i];
        const std::vector<Sample>& history = expected.histories[i];
        Check(channel.Count == static_cast<int>(history.size()), "sample count");
        for (int k = 1; k <= channel.Count; ++k) {
            const Sample& sample = history[k - 1];
            Check(std::memcmp(&sample.value, &channel.Values[k - 1], sizeof(double)) == 0,
                  "sample value or order");
            Check(std::memcmp(&sample.raw, &channel.Origin(k).raw, sizeof(double)) == 0,
                  "raw reading");
            Check(sample.time == channel.Origin(k).time, "reception time");
            Check(channel.Origin(k).log == 0, "source log");
        }
    }

    std::string expectedReport = "Skellan\r\n" + std::string(72, '-') +
                                 "\r\ncomplete lines:\r\n\r\n" + expected.completeLineText +
                                 "\r\ndecoded telemetry:\r\n\r\n";
    for (const skellan::ChannelRecord& channel : module.Channels) {
        expectedReport += channel.Name + "  : " + skellan::FormatValue(channel.Sample(1)) + " " +
                          channel.Unit + "\r\n";
    }
    std::string report;
    skellan::MemorySource again(log, largestRead);
    Check(!skellan::WriteReport(
              again, module,
              [&](std::string_view bytes) {
                  report.append(bytes);
                  return true;
              },
              bufferSize),
          "report failed");
    Check(report == expectedReport, "report");

    // Now and then the whole way through a file, as the program goes.
    if ((data[0] ^ data[1]) % 128 == 0) {
        const std::string path = Folder() + "/pass.txt";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(log.data(), 1, log.size(), file);
        std::fclose(file);
        skellan::Module1 fromFile;
        skellan::NullDisplay quiet;
        fromFile.CurrentLogPath = path;
        skellan::InitChannels(fromFile, quiet);
        Check(!skellan::DecodeLog(fromFile, quiet), "decode of the file failed");
        Check(fromFile.CompleteLineCount == expected.completeLines, "file: complete lines");
        for (int i = 0; i < skellan::kChannelCount; ++i) {
            Check(fromFile.Channels[i].Count == module.Channels[i].Count, "file: sample count");
            Check(fromFile.Channels[i].Values == module.Channels[i].Values, "file: samples");
        }
        const skellan::SaveResult saved = skellan::SaveReport(fromFile);
        Check(saved.status == skellan::SaveResult::Status::Written, "file: save failed");
        std::FILE* written = std::fopen(saved.reportPath.c_str(), "rb");
        std::string fromDisk;
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, written)) > 0;)
            fromDisk.append(buffer, got);
        std::fclose(written);
        Check(fromDisk == expectedReport, "file: report");
        // The next input's log is another log: Skellan would not replace this report with
        // its report, and the numbered names would run out.
        Check(std::remove(saved.reportPath.c_str()) == 0, "file: remove the report");
    }
    return 0;
}
