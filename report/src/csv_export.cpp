/*
 * Turns every stored sample of the module's channels into one CSV table and writes it through
 * WriteOutput. SamplesAsCsv walks the channels in index order and each channel's samples from 1 up
 * to its Count, giving each row its raw reading, value, time of reception and source log; log
 * names are made UTF-8 first. CsvOutput knows an earlier table only by the exact header row at its
 * start.
 */
#include "skellan/report/csv_export.h"

#include <variant>

#include "skellan/files/regular_file.h"
#include "skellan/report/csv_writer.h"
#include "skellan/telemetry/log_line.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan {
namespace {

// The header row is also the mark of ownership: CsvOutput compares a file's first bytes with it,
// so a table written with other columns would no longer count as one to replace.
constexpr std::string_view kCsvHeader = "channel,name,unit,sample,raw,value,utc,log\r\n";

// File names are bytes; one that is not UTF-8 is taken as Latin-1, so that the file stays
// valid UTF-8 and the name still reads.
std::string Utf8Name(const std::string& name) {
    if (IsUtf8(name)) {
        return name;
    }
    std::string utf8;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte from 0x80 up becomes the two-byte UTF-8 of that Latin-1 letter: 0xE9 gives
        // 0xC3 0xA9.
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string WithoutPadding(const std::string& name) {
    // Only trailing spaces go; a name of spaces only becomes empty.
    const std::size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

}  // namespace

std::string SamplesAsCsv(const Module1& module) {
    // Converted once, not again for each row that names the log.
    std::vector<std::string> logs;
    for (const std::string& log : module.DecodedLogs) {
        logs.push_back(Utf8Name(log));
    }
    std::string csv(kCsvHeader);
    CsvWriter row(csv);
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelRecord& channel = module.Channels[i];
        const std::string name = WithoutPadding(channel.Name);
        // Sample numbers start at 1, as Origin and Sample take them, while the channel index
        // starts at 0.
        for (int k = 1; k <= channel.Count; ++k) {
            const SampleOrigin& origin = channel.Origin(k);
            row.Integer(i).Field(name).Field(channel.Unit).Integer(k);
            row.Number(origin.raw).Number(channel.Sample(k));
            row.Field(origin.time != kNoTime ? FormatUtcIso(origin.time) : std::string());
            // A sample with no known log, its index negative or beyond DecodedLogs, gets an empty
            // log field.
            const bool named = origin.log >= 0 && origin.log < static_cast<int>(logs.size());
            row.Field(named ? logs[static_cast<std::size_t>(origin.log)] : std::string());
            row.EndRow();
        }
    }
    return csv;
}

OutputKind CsvOutput() {
    return OutputKind{"write the table of samples", "", [](const std::string& path) {
                          auto opened = RegularFile::Open(path, "read the table of samples");
                          if (std::holds_alternative<FileError>(opened)) {
                              return Ownership::NotSkellans;
                          }
                          std::string start(kCsvHeader.size(), '\0');
                          // A file shorter than the header reads fewer bytes, the string shrinks
                          // to them, and it cannot match.
                          start.resize(std::get<std::unique_ptr<RegularFile>>(opened)->ReadAt(
                              0, start.data(), start.size()));
                          return start == kCsvHeader ? Ownership::ThisSource
                                                     : Ownership::NotSkellans;
                      }};
}

std::variant<OutputPlace, FileError> ExportCsv(const Module1& module, const std::string& path,
                                               const AskAboutTakenName& ask) {
    return WriteOutput(path, CsvOutput(), SamplesAsCsv(module), ask);
}

}  // namespace skellan
