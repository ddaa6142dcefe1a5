// skellan-report: decodes logs and writes the report of the last one, without a window.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "skellan/files/atomic_file.h"
#include "skellan/files/file_error.h"
#include "skellan/report/csv_export.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"

namespace {

constexpr std::string_view kUsage =
    "usage: skellan-report [--csv FILE] LOG [LOG ...]\n"
    "\n"
    "Decodes each LOG in turn, as opening it in Skellan would, so that samples\n"
    "accumulate across the logs, then writes the report of the last LOG beside it\n"
    "(pass.txt gives pass.tlm). Prints the status line and the report's path.\n"
    "\n"
    "  --csv FILE  also write every stored sample of every channel to FILE as CSV\n";

// Only the status line is printed, and why a log gave no complete line.
class ConsoleDisplay : public skellan::NullDisplay {
  public:
    void SetStatusText(const std::string& text) override { status = text; }
    void SetStatusNote(const std::string& text) override { note = text; }

    std::string status;
    std::string note;
};

// Standard output may be a full disk or a closed pipe: that is a failure too.
bool Print(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        std::fflush(stdout) == 0) {
        return true;
    }
    std::cerr << "skellan-report: cannot write to standard output: "
              << skellan::ReasonFor(errno != 0 ? errno : EIO) << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    skellan::RemoveUncommittedFilesOnInterrupt();
    std::vector<std::string> logs;
    std::string csvPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (argument == "--csv") {
            if (i + 1 == argc) {
                std::cerr << "skellan-report: --csv needs a file\n" << kUsage;
                return 2;
            }
            csvPath = argv[++i];
            continue;
        }
        if (argument == "--") {
            logs.insert(logs.end(), argv + i + 1, argv + argc);
            break;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            std::cerr << "skellan-report: unknown option " << argument << "\n" << kUsage;
            return 2;
        }
        logs.emplace_back(argument);
    }
    if (logs.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    skellan::Module1 module;
    ConsoleDisplay display;
    for (const std::string& log : logs) {
        module.CurrentLogPath = log;
        skellan::InitChannels(module, display);
        if (const auto error = skellan::DecodeLog(module, display)) {
            std::cerr << "skellan-report: " << error->Message() << "\n";
            return 1;
        }
        if (!display.note.empty()) {
            std::cerr << "skellan-report: " << log << ": " << display.note << "\n";
        }
    }
    const skellan::SaveResult saved = skellan::SaveReport(module);
    if (saved.error) {
        std::cerr << "skellan-report: " << saved.error->Message() << "\n";
        return 1;
    }
    if (!csvPath.empty()) {
        if (const auto error = skellan::ExportCsv(module, csvPath)) {
            std::cerr << "skellan-report: " << error->Message() << "\n";
            return 1;
        }
    }
    return Print(display.status + "\n" + saved.reportPath + "\n") ? 0 : 1;
}
