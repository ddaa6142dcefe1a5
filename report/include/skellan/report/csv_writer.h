#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skellan {

// Rows of a CSV table (RFC 4180) appended to a string: fields between commas, each row
// ended by CR LF. Every CSV file that Skellan writes is written with it.
class CsvWriter {
  public:
    explicit CsvWriter(std::string& out) : out_(out) {}

    // A text, quoted when it holds a comma, a quote or a line end, its quotes doubled.
    CsvWriter& Field(std::string_view text);
    // The shortest text that reads back as the same double: "0.1", "468", "1e-05".
    CsvWriter& Number(double value);
    CsvWriter& Integer(std::int64_t value);
    void EndRow();

  private:
    void Separate();

    std::string& out_;
    bool inRow_ = false;
};

}  // namespace skellan
