// The page's way into the C++ core: a session (channel table, current log, report, CSV)
// for the page, a receiver for its worker. Bytes go both ways as Uint8Array, never as
// strings, so that a log's Windows-1252 bytes stay as they are.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>

#include "skellan/files/file_error.h"
#include "skellan/live/listening_session.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/version.h"
#include "web_receiver.h"
#include "web_session.h"

using emscripten::val;

namespace skellan::web {
namespace {

// Copies `size` bytes from an address in the module's memory that the page passes as a plain
// integer, so the page may free its buffer once the call returns; the bytes are kept as they are,
// with no text decoding.
std::string BytesAt(std::uintptr_t bytes, int size) {
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// The view points into the string's own storage; building a Uint8Array from it copies the bytes
// into a new JavaScript buffer, so the array stays valid after `bytes` is gone.
val ToUint8Array(const std::string& bytes) {
    return val::global("Uint8Array")
        .new_(emscripten::typed_memory_view(bytes.size(),
                                            reinterpret_cast<const std::uint8_t*>(bytes.data())));
}

// These wrappers take the session as their first parameter so that embind can bind them as methods
// of Session, while the session itself deals only in strings.
std::string OpenLog(WebSession& session, const std::string& name, std::uintptr_t bytes, int size) {
    return session.OpenLog(name, BytesAt(bytes, size));
}

std::string FollowUpdate(WebSession& session, const std::string& name, std::uintptr_t bytes,
                         int size) {
    return session.FollowUpdate(name, BytesAt(bytes, size));
}

// The report goes back as bytes so that its characters reach the page unchanged; an empty array
// means that no log is open.
val Report(WebSession& session, std::uintptr_t bytes, int size) {
    return ToUint8Array(session.Report(BytesAt(bytes, size)));
}

val Csv(const WebSession& session) {
    return ToUint8Array(session.Csv());
}

// Everything the window shows, in one object.
val View(const WebSession& session) {
    // Each of the four arrays holds kChannelCount entries in channel order, so index i in one
    // matches index i in the others; the counts come from the table, not from the display.
    const PageDisplay& display = session.display();
    val view = val::object();
    val names = val::array(), units = val::array(), values = val::array(), counts = val::array();
    for (int i = 0; i < kChannelCount; ++i) {
        names.call<void>("push", display.names[static_cast<std::size_t>(i)]);
        units.call<void>("push", display.units[static_cast<std::size_t>(i)]);
        values.call<void>("push", display.values[static_cast<std::size_t>(i)]);
        counts.call<void>("push", static_cast<int>(session.module().Channels[i].Count));
    }
    view.set("names", names);
    view.set("units", units);
    view.set("values", values);
    view.set("counts", counts);
    // Null when no partial line has been counted, else the text that PartialLinesText gives for
    // the count.
    view.set("partialLines", session.module().PartialLineCount > 0
                                 ? val(PartialLinesText(session.module().PartialLineCount))
                                 : val::null());
    view.set("status", display.status);
    view.set("note", display.note);
    view.set("selected", display.selected);
    view.set("log", session.module().CurrentLogPath);
    return view;
}

// One channel's history for the chart: its samples, and each one's time of reception in
// seconds since 1970 (null where the log gave none).
val History(const WebSession& session, int channel) {
    // Samples are numbered from 1 to Count, so a channel with Count 3 gives Sample(1) to
    // Sample(3); values and times always have the same length.
    const ChannelRecord& record = session.module().Channels[channel];
    val values = val::array(), times = val::array();
    for (int k = 1; k <= record.Count; ++k) {
        values.call<void>("push", record.Sample(k));
        const UtcSeconds time = record.Origin(k).time;
        times.call<void>("push", time == kNoTime ? val::null() : val(static_cast<double>(time)));
    }
    val history = val::object();
    history.set("name", record.Name);
    history.set("unit", record.Unit);
    history.set("values", values);
    history.set("times", times);
    return history;
}

// Copies the receiver's lock into a plain object with the four fields.
val Lock(const WebReceiver& receiver) {
    const modem::ReceiverLock lock = receiver.lock();
    val result = val::object();
    result.set("locked", lock.locked);
    result.set("markHz", lock.markHz);
    result.set("spaceHz", lock.spaceHz);
    result.set("baud", lock.baud);
    return result;
}

// Drains the receiver's waiting rows; each Float32Array copies its row out of module memory before
// the returned vectors are freed at the end of the loop.
val SpectrumRows(WebReceiver& receiver) {
    val rows = val::array();
    for (const std::vector<float>& row : receiver.TakeSpectrumRows()) {
        rows.call<void>("push", val::global("Float32Array")
                                    .new_(emscripten::typed_memory_view(row.size(), row.data())));
    }
    return rows;
}

std::string Version() {
    return SKELLAN_VERSION;
}

// Anything from the page that is not a number, such as null or undefined, means no known time; a
// number is truncated to whole seconds, so 1.9 gives 1.
UtcSeconds TimeOrNone(const val& seconds) {
    return seconds.isNumber() ? static_cast<UtcSeconds>(seconds.as<double>()) : kNoTime;
}

// The first line of a recording's text (`listening` false) or of a listening log.
std::string ReceiverHeader(bool listening, const std::string& source, val start) {
    return FormatReceiverLogHeader(
        listening ? ReceiverLogHeader::Source::Listening : ReceiverLogHeader::Source::Recording,
        source, TimeOrNone(start));
}

// The recording's start where its name gives it in UTC, else null.
val UtcTimeInName(const std::string& name) {
    const UtcSeconds time = UtcTimeInText(name);
    return time == kNoTime ? val::null() : val(static_cast<double>(time));
}

// Goes through TimeOrNone, so the page may pass null for an unknown start.
void SetStart(WebReceiver& receiver, val start) {
    receiver.SetStart(TimeOrNone(start));
}

// The page's numbers are doubles; these wrappers truncate them to whole seconds before formatting.
std::string ListeningLogName(double start) {
    return live::LogNameFor(static_cast<UtcSeconds>(start));
}

std::string FormatTime(double seconds) {
    return FormatUtc(static_cast<UtcSeconds>(seconds));
}

// What the status line's tooltip says after a recording was decoded, as on the desktop.
std::string DecodedLinesText(double telemetryLines, double withheldLines) {
    // The counts arrive as doubles and are printed as whole numbers: 12 and 3 give "12 telemetry
    // lines decoded, 3 withheld as unsure".
    return std::to_string(static_cast<long long>(telemetryLines)) + " telemetry lines decoded, " +
           std::to_string(static_cast<long long>(withheldLines)) + " withheld as unsure";
}

// The error of a recording that gave no telemetry line, as on the desktop.
std::string NoTelemetryMessage(const std::string& name, bool heard) {
    // `heard` true gives the reason that no telemetry line was heard; false gives the reason that
    // the recording holds only silence.
    return FileError{"find telemetry in", name,
                     heard ? "no telemetry line was heard" : "it holds only silence"}
        .Message();
}

std::string FileErrorMessage(const std::string& action, const std::string& name,
                             const std::string& reason) {
    return FileError{action, name, reason}.Message();
}

}  // namespace

// The quoted names are what the page calls. Session is built with no arguments and Receiver with a
// sample rate and whether to compute a spectrum; their methods mix class members with the wrappers
// above.
EMSCRIPTEN_BINDINGS(skellan) {
    emscripten::function("version", &Version);
    emscripten::function("formatValue", &FormatValue);
    emscripten::function("formatUtc", &FormatTime);
    emscripten::function("receiverHeader", &ReceiverHeader);
    emscripten::function("listeningLogName", &ListeningLogName);
    emscripten::function("utcTimeInName", &UtcTimeInName);
    emscripten::function("decodedLinesText", &DecodedLinesText);
    emscripten::function("noTelemetryMessage", &NoTelemetryMessage);
    emscripten::function("fileErrorMessage", &FileErrorMessage);
    emscripten::class_<WebSession>("Session")
        .constructor<>()
        .function("openLog", &OpenLog)
        .function("cancelOpen", &WebSession::CancelOpen)
        .function("startFollowing", &WebSession::StartFollowing)
        .function("followUpdate", &FollowUpdate)
        .function("report", &Report)
        .function("reportName", &WebSession::ReportName)
        .function("csv", &Csv)
        .function("csvName", &WebSession::CsvName)
        .function("startGrowingLog", &WebSession::StartGrowingLog)
        .function("addLine", &WebSession::AddLine)
        .function("finishGrowingLog", &WebSession::FinishGrowingLog)
        .function("view", &View)
        .function("history", &History);
    // A Receiver built without a spectrum never gathers rows, so spectrumRows stays empty and
    // spectrumTopHz gives 0.
    emscripten::class_<WebReceiver>("Receiver")
        .constructor<double, bool>()
        .function("push", &WebReceiver::Push)
        .function("finish", &WebReceiver::Finish)
        .function("setStart", &SetStart)
        .function("takeLines", &WebReceiver::TakeLines)
        .function("takeCharacters", &WebReceiver::TakeCharacters)
        .function("spectrumRows", &SpectrumRows)
        .function("spectrumTopHz", &WebReceiver::spectrumTopHz)
        .function("lock", &Lock)
        .function("telemetryLines", &WebReceiver::telemetryLines)
        .function("withheldLines", &WebReceiver::withheldLines);
}

}  // namespace skellan::web
