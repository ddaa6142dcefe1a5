// The report path of an arbitrary log path stays in the log's folder, ends in "tlm", and
// equals the log only for a log named like a report, which SaveReport then refuses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "skellan/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string log(reinterpret_cast<const char*>(data), size);
    const std::string report = skellan::ReportPathFor(log);

    const std::size_t slash = log.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (report.compare(0, nameStart, log, 0, nameStart) != 0)
        std::abort();
    const std::string reportName = report.substr(nameStart);
    if (reportName.find('/') != std::string::npos)
        std::abort();
    if (reportName.size() < 4 || !reportName.ends_with("tlm") || reportName == "." ||
        reportName == "..") {
        std::abort();
    }
    if (report == log) {
        const std::string name = log.substr(nameStart);
        if (!name.ends_with(".tlm") || name.find('.', 1) != name.size() - 4)
            std::abort();
    }
    return 0;
}
