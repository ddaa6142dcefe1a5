/*
 * Hashes byte sources, recognises files that Skellan itself wrote, and exports archive samples as
 * CSV. Each output kind pairs an action label with a test on a file's first bytes: CSV exports are
 * known by their header row, and backups by SQLite header fields. An export finds a place through
 * FindOutputPlace, creates an OutputFile, streams rows into it through WriteSamplesCsv and
 * finishes with Commit.
 */
#include "skellan/archive/archive_files.h"

#include <fstream>
#include <vector>

#include "sha256.h"
#include "skellan/report/csv_writer.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::archive {

std::optional<std::string> ContentHash(ByteSource& source) {
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    // Reads in 64 KiB chunks until Read returns 0. Failure is checked only afterwards, so a read
    // error yields nullopt rather than the hash of partial data.
    for (std::size_t got; (got = source.Read(buffer.data(), buffer.size())) > 0;) {
        hash.Update(std::string_view(buffer.data(), got));
    }
    if (source.Failure()) {
        return std::nullopt;
    }
    return Hex(hash.Finish());
}

std::optional<UtcSeconds> ParseUtc(const std::string& text, bool endOfDay) {
    return ParseUtcTime(text, endOfDay);
}

namespace {

constexpr std::string_view kCsvHeader =
    "channel,name,unit,sample,raw,value,utc,log,approximate,station,source\r\n";

// Whether the file at `path` starts with `start`.
bool StartsWith(const std::string& path, std::string_view start, std::size_t offset = 0) {
    std::ifstream file(path, std::ios::binary);
    // Reads offset plus start.size() bytes and compares only the tail. For "BKUP" at offset 60, it
    // reads 64 bytes and compares bytes 60 to 63. A missing or shorter file gives a short gcount
    // and so false.
    std::string bytes(start.size() + offset, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.gcount() == static_cast<std::streamsize>(bytes.size()) &&
           std::string_view(bytes).substr(offset) == start;
}

}  // namespace

OutputKind SamplesCsvKind() {
    return OutputKind{"write the samples", "", [](const std::string& path) {
                          // Only a file whose first bytes equal the whole header, CRLF included,
                          // counts as ThisSource.
                          return StartsWith(path, kCsvHeader) ? Ownership::ThisSource
                                                              : Ownership::NotSkellans;
                      }};
}

OutputKind BackupKind() {
    return OutputKind{"write the backup", "", [](const std::string& path) {
                          // An SQLite file whose application id says it is an archive and
                          // whose user version marks it as a backup: never an archive in use.
                          return StartsWith(path, std::string_view("SQLite format 3\0", 16)) &&
                                         StartsWith(path, "BKUP", 60) &&
                                         StartsWith(path, "SKLN", 68)
                                     ? Ownership::ThisSource
                                     : Ownership::NotSkellans;
                      }};
}

std::variant<OutputPlace, FileError> ExportSamplesCsv(Archive& archive, const Selection& selection,
                                                      const std::string& file,
                                                      const AskAboutTakenName& ask) {
    const OutputKind kind = SamplesCsvKind();
    auto found = FindOutputPlace(file, kind, ask);
    if (auto* error = std::get_if<FileError>(&found)) {
        return *error;
    }
    OutputPlace place = std::get<OutputPlace>(std::move(found));
    // The user cancelled, so nothing is written.
    if (place.cancelled()) {
        return place;
    }
    auto created = OutputFile::Create(place, kind);
    if (auto* error = std::get_if<FileError>(&created)) {
        return *error;
    }
    OutputFile& output = *std::get<std::unique_ptr<OutputFile>>(created);
    WriteSamplesCsv(archive, selection, [&](const std::string& row) { return output.Write(row); });
    if (const auto error = output.Commit()) {
        return *error;
    }
    return output.place();
}

bool WriteSamplesCsv(Archive& archive, const Selection& selection,
                     const std::function<bool(const std::string&)>& write) {
    // InitChannels fills this local table, which supplies each row's channel name and unit.
    Module1 names;
    NullDisplay display;
    InitChannels(names, display);
    if (!write(std::string(kCsvHeader))) {
        return false;
    }
    // Numbering restarts at 1 whenever the channel changes, so channels 3,3,5,3 get numbers
    // 1,2,1,1.
    int channel = -1;
    std::int64_t number = 0;
    std::string row;
    bool ok = true;
    archive.Samples(selection, [&](const StoredSample& sample) {
        if (sample.channel != channel) {
            channel = sample.channel;
            number = 0;
        }
        const ChannelRecord& record = names.Channels[static_cast<std::size_t>(channel)];
        // Trims trailing spaces, so "Temp  " becomes "Temp". An empty or all-space name gives npos
        // and an empty field.
        const std::size_t end = record.Name.find_last_not_of(' ');
        // One buffer is reused for every row; CsvWriter appends to it, so it must be cleared
        // first.
        row.clear();
        CsvWriter csv(row);
        csv.Integer(channel)
            .Field(end == std::string::npos ? "" : record.Name.substr(0, end + 1))
            .Field(record.Unit)
            .Integer(++number)
            .Number(sample.raw)
            .Number(sample.value)
            .Field(FormatUtcIso(sample.time))
            .Field(sample.sourcePath)
            .Field(sample.approximate ? "yes" : "no")
            .Field(sample.station)
            .Field(sample.sourceHash)
            .EndRow();
        // A false result stops Samples from calling again, and ok carries that failure out as the
        // return value.
        ok = write(row);
        return ok;
    });
    return ok;
}

}  // namespace skellan::archive
