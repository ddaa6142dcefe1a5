/*
 * Checks the decimal conversions against the standard library. ShortestText and ScientificText
 * must produce exactly the text of std::to_chars, and DecimalValue the value of std::from_chars in
 * fixed format. They are checked over edge values, every power of two, every calibration result
 * for raw 0..999, and random doubles. A last test switches LC_NUMERIC to a decimal-comma locale to
 * show that none of the three depends on the locale.
 */
#include "skellan/telemetry/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "skellan/telemetry/calibration.h"

namespace skellan {
namespace {

// The standard library's own texts, where it has them, are the reference.
std::string StandardShortest(double value) {
    char text[400];
    // 400 characters is ample for the shortest form, which to_chars picks from fixed and
    // scientific, and for 14-digit scientific text.
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string StandardScientific(double value, int precision) {
    char text[400];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision);
    return std::string(text, written.ptr);
}

double FromBits(std::uint64_t bits) {
    double value;
    // memcpy reinterprets the 64 bits as a double without breaking aliasing rules, so any exponent
    // and mantissa can occur.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Edge cases, every value the calibration gives for the raw readings 0..999, and doubles
// of every exponent from random bits.
std::vector<double> Values() {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  0.0001,
                                  1e-5,
                                  468,
                                  1e15,
                                  1e16,
                                  1e21,
                                  1e22,
                                  1e23,
                                  123456789012345680000.0,
                                  12345678901234567.0,
                                  9007199254740993.0,
                                  19.830426074779282,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::epsilon()};
    // The powers run from the smallest subnormal, 2^-1074, to 2^1023.
    for (int e = -1074; e <= 1023; ++e) {
        values.push_back(std::ldexp(1.0, e));  // beside each power of two the interval is lopsided
    }
    for (const auto& row : DecodeTable) {
        for (const DecodeEntry& entry : row) {
            for (int raw = 0; raw < 1000; ++raw) {
                // Raw values where a conversion is undefined produce NaN or infinity here, so the
                // texts of non-finite values are compared too.
                values.push_back(Convert(entry, raw));
            }
        }
    }
    // The fixed seed repeats the same values on every run; bit patterns that decode to NaN or
    // infinity are dropped.
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        const double value = FromBits(random());
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    // This draws from the same engine after the bit loop, so these values also depend on how many
    // draws that loop made.
    std::uniform_real_distribution<double> everyday(-2000, 2000);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(everyday(random));
    }
    return values;
}

TEST(DecimalText, ShortestIsTheStandardLibrarysText) {
    for (const double value : Values()) {
        // A hex float shows the exact bits of a failing value, which decimal output could hide.
        ASSERT_EQ(ShortestText(value), StandardShortest(value)) << std::hexfloat << value;
    }
}

TEST(DecimalText, ScientificIsTheStandardLibrarysText) {
    for (const double value : Values()) {
        ASSERT_EQ(ScientificText(value, 14), StandardScientific(value, 14))
            << std::hexfloat << value;
    }
}

TEST(DecimalText, DecimalValueIsTheStandardLibrarysValue) {
    std::vector<std::string> texts = {"0",
                                      "468",
                                      "12.5",
                                      ".5",
                                      "5.",
                                      "007",
                                      "0.1",
                                      "2.675",
                                      "1.005",
                                      "99.995",
                                      std::string(400, '9')};
    // Past the largest double, and below the smallest.
    texts.push_back(std::string("1.").append(400, '9'));
    // With 320 zeros the value is a subnormal near 1e-321, still representable; with 330 zeros it
    // lies below the smallest subnormal.
    texts.push_back(std::string("0.").append(320, '0').append("1"));
    texts.push_back(std::string("0.").append(330, '0').append("1"));
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        // A number below 100000 gets a point at any position, so "4271" can become ".4271",
        // "42.71" or "4271.".
        const std::string number = std::to_string(random() % 100000);
        const std::size_t point = random() % (number.size() + 1);
        texts.push_back(number.substr(0, point) + '.' + number.substr(point));
    }
    for (const std::string& text : texts) {
        double expected = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected,
                                                  std::chars_format::fixed);
        // When the result is out of range, from_chars leaves expected unset, so the test picks
        // one: infinity when a nonzero digit comes before the point (or there is no point),
        // otherwise 0; for example, "0." followed by 330 zeros and a 1 gives 0.
        if (error == std::errc::result_out_of_range) {
            expected = text.find_first_of("123456789") < text.find('.')
                           ? std::numeric_limits<double>::infinity()
                           : 0.0;
        }
        EXPECT_EQ(DecimalValue(text), expected) << text;
    }
}

TEST(DecimalText, PointWhateverTheLocale) {
    // A desktop program takes the user's locale, where the decimal separator may be ",".
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A null from the query is replaced by "C" so that the locale can still be restored.
    const std::string restore = previous != nullptr ? previous : "C";
    // The test passes if either comma locale is installed and is skipped if neither is.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(ShortestText(19.830426074779282), "19.830426074779282");
    EXPECT_EQ(ScientificText(2.5, 2), "2.50e+00");
    EXPECT_EQ(DecimalValue("12.5"), 12.5);
    // EXPECT failures do not end the test, so this restore runs even when a check fails.
    std::setlocale(LC_NUMERIC, restore.c_str());
}

}  // namespace
}  // namespace skellan
