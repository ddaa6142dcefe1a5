// skellan-report: decodes logs and writes the report of the last one, without a window.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "skellan/report/report.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/version.h"

namespace {

constexpr std::string_view kUsage =
    "usage: skellan-report LOG [LOG ...]\n"
    "       skellan-report --help | --version\n"
    "\n"
    "Decodes each LOG in turn, as opening it in Skellan would, so that samples\n"
    "accumulate across the logs, then writes the report of the last LOG beside it\n"
    "(pass.txt gives pass.tlm). Prints the status line and the report's path.\n";

// Only the status line is printed.
class ConsoleDisplay : public skellan::NullDisplay {
  public:
    void SetStatusText(const std::string& text) override { status = text; }

    std::string status;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> logs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (argument == "--version") {
            std::cout << "skellan-report " SKELLAN_VERSION "\n";
            return 0;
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
    }
    const skellan::SaveResult saved = skellan::SaveReport(module);
    if (saved.error) {
        std::cerr << "skellan-report: " << saved.error->Message() << "\n";
        return 1;
    }
    std::cout << display.status << "\n" << saved.reportPath << "\n";
    return 0;
}
