/*
 * Follows a log that another program keeps writing, decoding its new lines into the module on each
 * look and showing the totals. Start snapshots the module, decodes the log from its beginning and
 * undoes everything if that fails. Poll then reopens the file, decodes only what was added since
 * the saved offset, and starts over when the file was replaced or shrank. The file is opened
 * afresh on every look and lent to a persistent Appended source only while that look decodes, so
 * the LogReader and its half-read line outlive each look while the file handle does not.
 */
#include "skellan/telemetry/log_follower.h"

#include <algorithm>
#include <new>
#include <utility>
#include <variant>

#include "decode_lines.h"
#include "skellan/files/regular_file.h"

namespace skellan {
namespace {

constexpr const char* kReadTheLog = "read the log";

// The opener used when none is given: a RegularFile passed on as a plain ByteSource, or its open
// error unchanged.
std::variant<std::unique_ptr<ByteSource>, FileError> OpenRegularFile(const std::string& path) {
    auto opened = RegularFile::Open(path, kReadTheLog);
    if (auto* error = std::get_if<FileError>(&opened)) {
        return *error;
    }
    return std::unique_ptr<ByteSource>(std::move(std::get<std::unique_ptr<RegularFile>>(opened)));
}

}  // namespace

// The log from where the reader started, read on across the follower's looks at it: each
// look attaches the log as it is opened then, up to the size it has then.
class LogFollower::Appended : public ByteSource {
  public:
    explicit Appended(std::uint64_t start) : start_(start) {}

    void Attach(ByteSource* log, std::uint64_t size) {
        log_ = log;
        size_ = size;
    }

    // Sequential reads go on from where the previous look stopped, since position_ outlives each
    // Attach.
    std::size_t Read(char* into, std::size_t size) override {
        const std::size_t got = ReadAt(position_, into, size);
        position_ += got;
        return got;
    }
    // Offsets count from start_, and reads stop at the size seen at Attach, so bytes written
    // during a look wait for the next one: with start_ 100 and size_ 150, ReadAt(30, p, 40) reads
    // 20 bytes from file offset 130. Detached, it reads nothing.
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
        if (log_ == nullptr || start_ + offset >= size_) {
            return 0;
        }
        return log_->ReadAt(
            start_ + offset, into,
            static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - start_ - offset)));
    }
    const std::optional<FileError>& Failure() const override {
        return log_ != nullptr ? log_->Failure() : none_;
    }

  private:
    ByteSource* log_ = nullptr;
    std::uint64_t start_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;  // from start_
    std::optional<FileError> none_;
};

LogFollower::LogFollower(Module1& module, DisplaySink& display, Opener open)
    : module_(module), display_(display), open_(open ? std::move(open) : OpenRegularFile) {}

LogFollower::~LogFollower() = default;

std::optional<FileError> LogFollower::Start() {
    // The snapshot lets a failed start, or a later start-over, put the module back as it was
    // before this log was read.
    before_.emplace(module_);
    std::optional<FileError> error;
    try {
        module_.CompleteLineCount = 0;
        module_.PartialLineCount = 0;
        module_.DecodedLogs.push_back(module_.CurrentLogPath);
        logIndex_ = static_cast<int>(module_.DecodedLogs.size()) - 1;
        error = ReadFrom(true);
    } catch (const std::bad_alloc&) {
        error = FileError{kReadTheLog, module_.CurrentLogPath, "not enough memory"};
    }
    if (error) {
        before_->Restore(module_);
        before_.reset();
        reader_.reset();
        return error;
    }
    Show();
    display_.SelectChannel(6);
    display_.ShowChannel(6);
    return std::nullopt;
}

LogFollower::Progress LogFollower::Poll() {
    Progress progress;
    // Before a successful Start there is nothing to follow, and an empty Progress comes back.
    if (!before_) {
        return progress;
    }
    const std::int64_t linesBefore = module_.CompleteLineCount + module_.PartialLineCount;
    const std::string noteBefore = startedOverNote_;
    try {
        progress.error = ReadFrom(false);
    } catch (const std::bad_alloc&) {
        progress.error = FileError{kReadTheLog, module_.CurrentLogPath, "not enough memory"};
        reader_.reset();  // the next call reads on from the last line end
    }
    // A start-over changes the note, and its lines then all count as new because the counts were
    // reset: 10 lines before and 3 after a restart give newLines 3.
    progress.startedOver = startedOverNote_ != noteBefore;
    progress.newLines = static_cast<int>(module_.CompleteLineCount + module_.PartialLineCount -
                                         (progress.startedOver ? 0 : linesBefore));
    if (progress.newLines > 0 || progress.startedOver) {
        Show();
    }
    return progress;
}

void LogFollower::StartReader(std::uint64_t offset) {
    appended_ = std::make_unique<Appended>(offset);
    reader_ = std::make_unique<LogReader>(*appended_, LogReader::kChunkSize, offset == 0);
    reader_->ReadAsItGrows();
    readerStart_ = offset;
}

std::optional<FileError> LogFollower::ReadFrom(bool fromStart) {
    auto opened = open_(module_.CurrentLogPath);
    if (auto* error = std::get_if<FileError>(&opened)) {
        return *error;  // perhaps being replaced: the next call looks again
    }
    ByteSource& file = *std::get<std::unique_ptr<ByteSource>>(opened);
    const std::optional<FileStamp> stamp = file.Stamp();
    if (!stamp) {
        return FileError{kReadTheLog, module_.CurrentLogPath, "cannot tell its size"};
    }
    std::uint64_t offset = fromStart ? 0 : offset_;
    if (fromStart) {
        reader_.reset();
        skipLineFeed_ = false;
    } else {
        // A different device or inode means another file now stands at the path; a size below the
        // saved offset means this one was truncated.
        const bool replaced = stamp->device != device_ || stamp->inode != inode_;
        if (replaced || stamp->size < offset) {
            // Everything this log gave so far goes; its new content is read from its start.
            before_->Restore(module_);
            module_.CompleteLineCount = 0;
            module_.PartialLineCount = 0;
            receiverText_ = false;
            module_.DecodedLogs.push_back(module_.CurrentLogPath);
            logIndex_ = static_cast<int>(module_.DecodedLogs.size()) - 1;
            samplesNotStored_ = 0;
            offset = 0;
            skipLineFeed_ = false;
            reader_.reset();
            startedOverNote_ = replaced ? "   (started over: the log was replaced)"
                                        : "   (started over: the log was cut short)";
        } else if (reader_ && stamp->size < readerStart_ + reader_->bytesRead()) {
            reader_.reset();  // the line being written was cut short: read it again
        }
    }
    device_ = stamp->device;
    inode_ = stamp->inode;
    // A previous look ended on CR, so an LF right after it belongs to that same line end and is
    // stepped over before a new reader starts at offset.
    if (skipLineFeed_ && offset < stamp->size) {
        char next = '\0';
        if (file.ReadAt(offset, &next, 1) == 1 && next == '\n') {
            ++offset;
        }
        skipLineFeed_ = false;
    }
    if (!reader_ && !skipLineFeed_) {
        StartReader(offset);  // else nothing came after the CR: the reader waits for it
    }

    LinesDecoded read;
    LineDecoder decoder(module_, logIndex_);
    if (receiverText_) {
        decoder.ReadAsReceiverText();
    }
    if (each_) {
        decoder.HandLinesTo(each_);
    }
    if (reader_) {
        // The file is destroyed when opened goes out of scope at return, so the Appended source
        // holds it only for this one decode and is detached right after.
        appended_->Attach(&file, stamp->size);
        read = DecodeLines(*reader_, decoder, module_.CurrentLine, offset == 0);
        appended_->Attach(nullptr, 0);
    }
    // through is added to readerStart_ to give the file offset where a new reader would resume;
    // with nothing read through, offset_ keeps the start chosen above, past any skipped LF.
    if (read.through > 0) {
        skipLineFeed_ = read.lastEnd == '\r';
        offset_ = readerStart_ + read.through;
    } else {
        offset_ = offset;
    }
    samplesNotStored_ += decoder.samplesNotStored();
    // Receiver text is judged only on a read from the log's start, and once found it stays on for
    // every later look.
    receiverText_ = receiverText_ || (offset == 0 && decoder.readsReceiverText());
    module_.CurrentLogGrows = true;
    module_.CurrentLogStamp = FileStamp{stamp->device, stamp->inode, offset_, 0};
    return read.error;
}

void LogFollower::Show() {
    display_.SetStatusText(StatusText(module_.CurrentLogPath, module_.CompleteLineCount,
                                      samplesNotStored_, module_.PartialLineCount) +
                           startedOverNote_);
    ShowFirstSamples(module_, display_);
}

}  // namespace skellan
