#include "skellan/telemetry/log_follower.h"

#include <new>
#include <variant>

#include "decode_lines.h"
#include "skellan/files/regular_file.h"

namespace skellan {
namespace {

constexpr const char* kReadTheLog = "read the log";

}  // namespace

LogFollower::LogFollower(Module1& module, DisplaySink& display)
    : module_(module), display_(display) {}

std::optional<FileError> LogFollower::Start() {
    before_.emplace(module_);
    std::optional<FileError> error;
    try {
        module_.CompleteLineCount = 0;
        module_.DecodedLogs.push_back(module_.CurrentLogPath);
        logIndex_ = static_cast<int>(module_.DecodedLogs.size()) - 1;
        error = ReadFrom(0, true);
    } catch (const std::bad_alloc&) {
        error = FileError{kReadTheLog, module_.CurrentLogPath, "not enough memory"};
    }
    if (error) {
        before_->Restore(module_);
        before_.reset();
        return error;
    }
    Show();
    display_.SelectChannel(6);
    display_.ShowChannel(6);
    return std::nullopt;
}

LogFollower::Progress LogFollower::Poll() {
    Progress progress;
    if (!before_) {
        return progress;
    }
    const std::int64_t linesBefore = module_.CompleteLineCount;
    const std::string noteBefore = startedOverNote_;
    try {
        progress.error = ReadFrom(offset_, false);
    } catch (const std::bad_alloc&) {
        progress.error = FileError{kReadTheLog, module_.CurrentLogPath, "not enough memory"};
    }
    progress.startedOver = startedOverNote_ != noteBefore;
    progress.newLines =
        static_cast<int>(module_.CompleteLineCount - (progress.startedOver ? 0 : linesBefore));
    if (progress.newLines > 0 || progress.startedOver) {
        Show();
    }
    return progress;
}

std::optional<FileError> LogFollower::ReadFrom(std::uint64_t offset, bool fromStart) {
    decoded_.clear();
    auto opened = RegularFile::Open(module_.CurrentLogPath, kReadTheLog);
    if (auto* error = std::get_if<FileError>(&opened)) {
        return *error;  // perhaps being replaced: the next call looks again
    }
    RegularFile& file = *std::get<std::unique_ptr<RegularFile>>(opened);
    const std::optional<FileStamp> stamp = file.Stamp();
    if (!stamp) {
        return FileError{kReadTheLog, module_.CurrentLogPath, "cannot tell its size"};
    }
    if (!fromStart) {
        const bool replaced = stamp->device != device_ || stamp->inode != inode_;
        if (replaced || stamp->size < offset) {
            // Everything this log gave so far goes; its new content is read from its start.
            before_->Restore(module_);
            module_.CompleteLineCount = 0;
            module_.DecodedLogs.push_back(module_.CurrentLogPath);
            logIndex_ = static_cast<int>(module_.DecodedLogs.size()) - 1;
            samplesNotStored_ = 0;
            offset = 0;
            skipLineFeed_ = false;
            startedOverNote_ = replaced ? "   (started over: the log was replaced)"
                                        : "   (started over: the log was cut short)";
        }
    }
    device_ = stamp->device;
    inode_ = stamp->inode;
    if (skipLineFeed_ && offset < stamp->size) {
        char next = '\0';
        if (file.ReadAt(offset, &next, 1) == 1 && next == '\n') {
            ++offset;
        }
        skipLineFeed_ = false;
    }

    SliceSource appended(file, offset, stamp->size);
    LineDecoder decoder(module_, logIndex_);
    decoder.RecordLines(&decoded_);
    const LinesDecoded read = DecodeLines(appended, decoder, module_.CurrentLine,
                                          LogReader::kChunkSize, offset == 0, true);
    if (read.through > 0) {
        skipLineFeed_ = read.lastEnd == '\r';
    }
    offset_ = offset + read.through;
    samplesNotStored_ += decoder.samplesNotStored();
    module_.CurrentLogGrows = true;
    module_.CurrentLogStamp = FileStamp{stamp->device, stamp->inode, offset_, 0};
    return read.error;
}

void LogFollower::Show() {
    display_.SetStatusText(
        StatusText(module_.CurrentLogPath, module_.CompleteLineCount, samplesNotStored_) +
        startedOverNote_);
    ShowFirstSamples(module_, display_);
}

}  // namespace skellan
