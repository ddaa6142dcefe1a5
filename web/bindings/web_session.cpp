/*
 * Keeps the channel table and a PageDisplay that the decoding routines write into. OpenLog decodes
 * a whole log from memory. Following restores a snapshot taken when it began and then opens the
 * log again. A growing log is decoded line by line by a LineDecoder held in growing_;
 * StartGrowingLog creates it, and FinishGrowingLog or CancelOpen drops it. The report and the CSV
 * are both derived from the current table.
 */
#include "web_session.h"

#include <optional>

#include "skellan/files/byte_source.h"
#include "skellan/report/csv_export.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/telemetry/module_snapshot.h"

namespace skellan::web {

struct WebSession::Growing {
    // The decoder is bound to module_ and writes the log's samples into it, under the log's index
    // in DecodedLogs.
    Growing(Module1& module, int logIndex) : decoder(module, logIndex) {}
    LineDecoder decoder;
};

WebSession::WebSession() {
    InitChannels(module_, display_);  // the window's Load
}

std::string WebSession::OpenLog(const std::string& name, const std::string& bytes) {
    // A log that cannot be decoded leaves everything as it was before the Open, as the
    // desktop's window does, the value boxes that InitChannels empties included.
    const std::string before = module_.CurrentLogPath;
    // The first four value boxes are saved here, because InitChannels below empties them before
    // decoding starts.
    const std::array<std::string, 4> values = {display_.values[0], display_.values[1],
                                               display_.values[2], display_.values[3]};
    module_.CurrentLogPath = name;
    InitChannels(module_, display_);
    MemorySource log(bytes);
    // DecodeLogFrom gives an error only on failure; in that case the path and the saved values are
    // put back and the message is returned.
    if (const auto error = DecodeLogFrom(log, module_, display_)) {
        module_.CurrentLogPath = before;
        for (int i = 0; i < 4; ++i) {
            display_.values[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)];
        }
        return error->Message();
    }
    return {};
}

void WebSession::CancelOpen() {
    growing_.reset();
    module_.CurrentLogPath.clear();
    InitChannels(module_, display_);
}

std::string WebSession::Report(const std::string& bytes) {
    if (module_.CurrentLogPath.empty()) {
        return {};
    }
    MemorySource log(bytes);
    std::string report;
    // Each piece is appended in turn, and the callback returns true for every one.
    WriteReport(log, module_, [&](std::string_view piece) {
        report.append(piece);
        return true;
    });
    return report;
}

std::string WebSession::ReportName() const {
    return module_.CurrentLogPath.empty() ? std::string() : ReportPathFor(module_.CurrentLogPath);
}

std::string WebSession::Csv() const {
    return SamplesAsCsv(module_);
}

std::string WebSession::CsvName() const {
    // The log's name without its last extension, as the desktop suggests it.
    const std::string& log = module_.CurrentLogPath;
    if (log.empty()) {
        return "samples.csv";
    }
    const std::size_t dot = log.rfind('.');
    // "flight.log" gives "flight.csv" and "a.b.txt" gives "a.b.csv"; a name with no dot, or one
    // whose only dot comes first such as ".log", keeps the whole name, giving "log.csv" or
    // ".log.csv".
    return (dot == std::string::npos || dot == 0 ? log : log.substr(0, dot)) + ".csv";
}

void WebSession::StartFollowing() {
    growing_.reset();
    // The snapshot is taken once, and any growing log is dropped first, so that only following
    // changes the table from here on.
    beforeFollowing_.emplace(module_);
}

std::string WebSession::FollowUpdate(const std::string& name, const std::string& bytes) {
    if (beforeFollowing_) {
        // Every update starts from the table as it was when following began, not from the result
        // of the previous update; without StartFollowing, it starts from the current table.
        beforeFollowing_->Restore(module_);
    }
    return OpenLog(name, bytes);
}

void WebSession::StartGrowingLog(const std::string& name) {
    // As if the new, empty log had been opened.
    module_.CurrentLogPath = name;
    InitChannels(module_, display_);
    // The counters and the current line are cleared by hand so that the status starts at zero for
    // the new log.
    module_.CompleteLineCount = 0;
    module_.PartialLineCount = 0;
    module_.CurrentLine.clear();
    module_.CurrentLogGrows = true;
    module_.CurrentLogStamp.reset();
    module_.DecodedLogs.push_back(name);
    // The new log was just pushed, so its index is size minus one.
    growing_ = std::make_shared<Growing>(module_, static_cast<int>(module_.DecodedLogs.size()) - 1);
    growing_->decoder.ReadAsReceiverText();  // what the page's receiver hears
    display_.SetStatusText(StatusText(name, 0, 0));
    ShowFirstSamples(module_, display_);
    display_.SelectChannel(6);
}

bool WebSession::AddLine(const std::string& line) {
    if (!growing_) {
        return false;
    }
    // A line withheld as unsure can still raise PartialLineCount without Decode returning true, so
    // the count is compared with its value from before the decode.
    const std::int64_t partBefore = module_.PartialLineCount;
    const bool complete = growing_->decoder.Decode(std::string_view(line));
    module_.CurrentLine = line;
    const bool gaveSamples = complete || module_.PartialLineCount != partBefore;
    if (gaveSamples) {
        display_.SetStatusText(StatusText(module_.CurrentLogPath, module_.CompleteLineCount,
                                          growing_->decoder.samplesNotStored(),
                                          module_.PartialLineCount));
        ShowFirstSamples(module_, display_);
    }
    return gaveSamples;
}

void WebSession::FinishGrowingLog() {
    growing_.reset();
}

}  // namespace skellan::web
