#include "skellan/report/csv_writer.h"

#include <charconv>

#include "skellan/telemetry/decimal_text.h"

namespace skellan {

void CsvWriter::Separate() {
    if (inRow_) {
        out_ += ',';
    }
    inRow_ = true;
}

CsvWriter& CsvWriter::Field(std::string_view text) {
    Separate();
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out_.append(text);
        return *this;
    }
    out_ += '"';
    for (const char c : text) {
        out_ += c;
        if (c == '"') {
            out_ += '"';
        }
    }
    out_ += '"';
    return *this;
}

CsvWriter& CsvWriter::Number(double value) {
    Separate();
#ifdef __EMSCRIPTEN__
    // The browser's C++ library has no floating-point to_chars; this writes the same bytes.
    out_ += ShortestText(value);
#else
    // As ShortestText writes it, many times faster: an archive's export has millions.
    char text[32];
    out_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
#endif
    return *this;
}

CsvWriter& CsvWriter::Integer(std::int64_t value) {
    Separate();
    char text[24];
    out_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    return *this;
}

void CsvWriter::EndRow() {
    out_ += "\r\n";
    inRow_ = false;
}

}  // namespace skellan
