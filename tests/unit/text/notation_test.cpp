/*
 * Checks how text and floats are put into a printable form. Three escaping functions differ in
 * what they leave alone: one quotes a whole string, one keeps line breaks and tabs, and one
 * escapes those as well. Bytes that are not control characters pass through unchanged, valid UTF-8
 * or not.
 */
#include "text/notation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kivo::text {
namespace {

TEST(NotationTest, DebugQuoteEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote(""), "\"\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The length of 4 keeps the final NUL, which a plain literal would lose.
  EXPECT_EQ(debug_quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(debug_quote("\x01\x1b\x7f"), "\"\\u{1}\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quote("\xc3\xa9"), "\"\xc3\xa9\"") << "non-ASCII is kept";
}

TEST(NotationTest, EscapeControlsKeepsLinesAndEscapesWhatDrivesATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text, \xc3\xa9\n\tindented", "plain text, \xc3\xa9\n\tindented"},
      {"\x1b]0;pwned\x07", "\\u{1b}]0;pwned\\u{7}"},
      {"\x1b[2J\x1b[H", "\\u{1b}[2J\\u{1b}[H"},
      {"over\rwrite", "over\\rwrite"},
      {std::string("a\0b", 3), "a\\u{0}b"},
      {"\x7f\x08", "\\u{7f}\\u{8}"},
      // C1 controls: U+009B is a one-character CSI on many terminals.
      {"\xc2\x9b" "2J \xc2\x85 \xc2\xa0", "\\u{9b}2J \\u{85} \xc2\xa0"},
      {"\xff\xc2", "\xff\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.shown) << debug_quote(c.text);
  }
}

TEST(NotationTest, EscapeInLineEscapesLineBreaksAndTabsToo) {
  struct Case {
    std::string text;
    std::string shown;  // empty: no control character, shown as it is
  };
  const Case cases[] = {
      {"plain \xc3\xa9 \xc2\xa0", ""},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("\0", 1), "\\u{0}"},
      {"\x1b[2J\x7f", "\\u{1b}[2J\\u{7f}"},
      {"\xc2\x9b", "\\u{9b}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_in_line(c.text), c.shown.empty() ? c.text : c.shown) << debug_quote(c.text);
    // The predicate must agree with the escaping: true exactly when the shown text differs from
    // the input.
    EXPECT_EQ(has_control_character(c.text), !c.shown.empty()) << debug_quote(c.text);
  }
}

TEST(NotationTest, ShortestFloatReadsBackAndLooksLikeAFloat) {
  EXPECT_EQ(shortest_float(24.0), "24.0");
  // Compared as text, since -0.0 and 0.0 are equal as doubles and a lost sign would go unnoticed.
  EXPECT_EQ(shortest_float(-0.0), "-0.0");
  EXPECT_EQ(shortest_float(0.1), "0.1");
  EXPECT_EQ(shortest_float(1e20), "1e+20");
  // Includes the smallest subnormal and the largest finite double. Equality is exact, so one
  // missing digit fails.
  for (double value : {0.1, 1.0 / 3.0, 5e-324, 123456789.125, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(shortest_float(value).c_str(), nullptr), value);
  }
}

}  // namespace
}  // namespace kivo::text
