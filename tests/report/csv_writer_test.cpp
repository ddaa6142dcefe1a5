/*
 * Checks the text CsvWriter produces. Fields are joined by commas with CRLF after each row, and
 * only fields holding a comma, quote, CR or LF are quoted, with inner quotes doubled. Numbers are
 * written exactly as ShortestText gives them. Calls chain on the writer and append to the string
 * it was given.
 */
#include "skellan/report/csv_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "skellan/telemetry/decimal_text.h"

namespace skellan {
namespace {

TEST(CsvWriter, QuotesOnlyFieldsThatNeedItAndDoublesTheirQuotes) {
    std::string csv;
    CsvWriter row(csv);
    row.Field("plain").Field("").Field("a,b").Field("say \"hi\"").Field("two\r\nlines").EndRow();
    // A lone CR or LF is enough to quote a field; non-ASCII bytes pass unchanged and unquoted.
    row.Field("cr\r").Field("lf\n").Field("\xC3\xB8 bytes kept").EndRow();
    EXPECT_EQ(csv,
              "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n"
              "\"cr\r\",\"lf\n\",\xC3\xB8 bytes kept\r\n");
}

TEST(CsvWriter, WritesNumbersAsTheShortestTextThatReadsBack) {
    const double values[] = {0.1,     468,
                             1e-05,   1e+16,
                             -0.0,    19.830426074779282,
                             1.0 / 3, 2.5e-308,
                             1e300,   std::numeric_limits<double>::max()};
    for (const double value : values) {
        std::string csv;
        CsvWriter(csv).Number(value);
        EXPECT_EQ(csv, ShortestText(value));
    }
    std::string csv;
    // 9007199254740993 is 2^53 + 1, which no double holds exactly, so Integer must write it
    // without passing through a double.
    CsvWriter(csv).Integer(-42).Integer(9007199254740993).Number(0.5).EndRow();
    EXPECT_EQ(csv, "-42,9007199254740993,0.5\r\n");
}

}  // namespace
}  // namespace skellan
