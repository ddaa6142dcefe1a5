/*
 * Gives the tests their shared helpers: a display sink that keeps the last text for each channel
 * and logs the selection and status calls in order, a memory source that fails on its second read,
 * a uniquely named temporary folder that is removed when it is destroyed, and file helpers that
 * throw on failure. The rest builds decoder input: TelemetryLine and FrameValues feed Frame, which
 * makes one six-row frame with CR LF endings, and DecodedFresh runs InitChannels and then
 * DecodeLog on a new Module1. ReceiveLog adds receive-log prefixes to plain text, and
 * WithoutReceivePrefixes strips each line's prefix again using ParseReceivePrefix.
 */
#include "test_support.h"

#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/receive_prefix.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace skellan::test {

void RecordingDisplay::SetNameText(int channel, const std::string& text) {
    // at() throws std::out_of_range for a channel outside the 34 entries, so a bad channel fails
    // the test instead of writing out of bounds.
    names.at(channel) = text;
}
void RecordingDisplay::SetUnitText(int channel, const std::string& text) {
    units.at(channel) = text;
}
void RecordingDisplay::SetValueText(int channel, const std::string& text) {
    values.at(channel) = text;
}
void RecordingDisplay::SetStatusText(const std::string& text) {
    status = text;
    // Only the status, select and show calls go into calls; the name, unit and value setters leave
    // it alone, so order checks see only these three kinds.
    calls.push_back("SetStatusText");
}
void RecordingDisplay::SelectChannel(int channel) {
    calls.push_back("SelectChannel " + std::to_string(channel));
}
void RecordingDisplay::ShowChannel(int channel) {
    calls.push_back("ShowChannel " + std::to_string(channel));
}

std::size_t FailingOnSecondRead::Read(char* into, std::size_t size) {
    // The first call (reads_ 0) is served from memory, the second returns 0 bytes and sets the
    // failure, and reads_ keeps counting, so the third and later calls go back to MemorySource
    // while failure_ stays set.
    if (reads_++ == 1) {
        failure_ = FileError{"read the log", "/logs/pass.txt", "Input/output error"};
        return 0;
    }
    return MemorySource::Read(into, size);
}

TempDir::TempDir() {
    std::random_device entropy;
    // create_directory returns false when the name is already taken, so the loop tries another
    // random number; other errors make it throw rather than loop.
    for (;;) {
        path_ =
            std::filesystem::temp_directory_path() / ("skellan-test-" + std::to_string(entropy()));
        if (std::filesystem::create_directory(path_)) {
            return;
        }
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Checked after the write, so a file that would not open and a write that failed both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string TelemetryLine(int row, const std::array<int, 10>& values) {
    std::string line;
    // The format turns row 2, group 3, value 45 into "-23045"; a value such as 1234 gives
    // "-231234", which the 40 bytes hold.
    char group[40];  // room for any int: a value out of range shows whole
    for (int g = 0; g < 10; ++g) {
        std::snprintf(group, sizeof group, "-%d%d%03d", row, g, values[g]);
        line += group;
    }
    return line;
}

std::array<std::array<int, 10>, 6> FrameValues(int offset) {
    std::array<std::array<int, 10>, 6> values{};
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 10; ++g) {
            // Row 2, group 3 with offset 0 gives 823, so positions hold 800..859 plus the offset,
            // each one different.
            values[r][g] = 800 + 10 * r + g + offset;
        }
    }
    return values;
}

Module1 DecodedFresh(const std::string& path) {
    Module1 module;
    NullDisplay display;
    module.CurrentLogPath = path;
    InitChannels(module, display);
    // DecodeLog returning true counts as failure here, so the helper throws instead of returning a
    // partly filled table.
    if (DecodeLog(module, display)) {
        throw std::runtime_error("cannot decode " + path);
    }
    return module;
}

std::string Frame(const std::array<std::array<int, 10>, 6>& values) {
    std::string frame;
    for (int row = 0; row < 6; ++row) {
        frame += TelemetryLine(row, values[row]) + "\r\n";
    }
    return frame;
}

}  // namespace skellan::test

namespace skellan::test {

std::string ReceiveLog(const std::string& plain, int firstMinute) {
    std::string log = "--- Logging started at Sat Dec 12 22:00:03 2026 UTC ---\n";
    std::istringstream lines(plain);
    int minute = firstMinute;
    for (std::string line; std::getline(lines, line);) {
        // getline splits on LF only, so a CR left by CR LF input is dropped and every logged line
        // ends with LF alone.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        char prefix[64];
        // Even minutes take the short prefix and odd ones the long form; the hour is 22 plus
        // minute / 60, so minute 75 prints as 23:15.
        std::snprintf(prefix, sizeof prefix,
                      minute % 2 == 0 ? "RX (2026-12-12 %02d:%02dZ): "
                                      : "RX 435100000 : RTTY (2026-12-12 %02d:%02dZ): ",
                      22 + minute / 60, minute % 60);
        log += prefix + line + "\n";
        ++minute;
    }
    return log + "--- Logging stopped at Sat Dec 12 23:00:00 2026 UTC ---\n";
}

std::string WithoutReceivePrefixes(const std::string& text) {
    std::string plain;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // A last line without LF runs to the end of the text, and each line keeps its LF, so only
        // the prefixes are removed.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        plain += line.substr(ParseReceivePrefix(line).length);
        start = end;
    }
    return plain;
}

}  // namespace skellan::test
