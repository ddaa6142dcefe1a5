#include "skellan/archive/archive_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "sha256.h"
#include "skellan/recording/recording_log.h"
#include "skellan/report/csv_writer.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/utc_time.h"

namespace skellan::archive {
namespace {

namespace fs = std::filesystem;

bool IsLogName(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".txt" || extension == ".log";
}

bool Hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

}  // namespace

std::vector<std::string> FilesToImport(
    const std::vector<std::string>& paths,
    std::vector<std::pair<std::string, std::string>>& unreadable) {
    std::set<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error) {
            unreadable.emplace_back(path, error.message());
            continue;
        }
        if (!fs::is_directory(status)) {
            files.insert(path);
            continue;
        }
        fs::recursive_directory_iterator walk(path, fs::directory_options::skip_permission_denied,
                                              error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const fs::path& found = walk->path();
            if (Hidden(found)) {
                if (walk->is_directory(error)) {
                    walk.disable_recursion_pending();
                }
                continue;
            }
            if (walk->is_regular_file(error) &&
                (IsLogName(found) || recording::IsRecordingName(found.string()))) {
                files.insert(found.string());
            }
        }
        if (error) {
            unreadable.emplace_back(path, error.message());
        }
    }
    return {files.begin(), files.end()};
}

void ImportSummary::Add(const ImportResult& result) {
    switch (result.status) {
        case ImportResult::Status::Added:
            ++newSources;
            samplesAdded += result.samples;
            break;
        case ImportResult::Status::AlreadyKnown:
            ++alreadyKnown;
            break;
        case ImportResult::Status::Failed:
            ++failed;
            failures.emplace_back(result.path, result.reason);
            break;
        case ImportResult::Status::Cancelled:
            cancelled = true;
            break;
        case ImportResult::Status::NotALog:
            ++notLogs;
            break;
    }
}

std::string ImportSummary::Text() const {
    const int sources = newSources + alreadyKnown + failed + notLogs;
    return std::to_string(sources) + (sources == 1 ? " source: " : " sources: ") +
           std::to_string(newSources) + " new, " + std::to_string(alreadyKnown) +
           " already known, " + std::to_string(failed) + " failed" +
           (notLogs > 0 ? ", " + std::to_string(notLogs) + " not logs (passed over)" : "") + "; " +
           std::to_string(samplesAdded) + " samples added" + (cancelled ? " (cancelled)" : "");
}

std::optional<std::string> ContentHash(ByteSource& source) {
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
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
    std::string bytes(start.size() + offset, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.gcount() == static_cast<std::streamsize>(bytes.size()) &&
           std::string_view(bytes).substr(offset) == start;
}

}  // namespace

OutputKind SamplesCsvKind() {
    return OutputKind{"write the samples", "", [](const std::string& path) {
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
    Module1 names;
    NullDisplay display;
    InitChannels(names, display);
    if (!write(std::string(kCsvHeader))) {
        return false;
    }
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
        const std::size_t end = record.Name.find_last_not_of(' ');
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
        ok = write(row);
        return ok;
    });
    return ok;
}

}  // namespace skellan::archive
