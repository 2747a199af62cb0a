#include "text/notation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kivo::text {
namespace {

TEST(NotationTest, DebugQuoteEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote(""), "\"\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(debug_quote("\x01\x1b\x7f"), "\"\\u{1}\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quote("\xc3\xa9"), "\"\xc3\xa9\"") << "non-ASCII is kept";
}

TEST(NotationTest, ShortestFloatReadsBackAndLooksLikeAFloat) {
  EXPECT_EQ(shortest_float(24.0), "24.0");
  EXPECT_EQ(shortest_float(-0.0), "-0.0");
  EXPECT_EQ(shortest_float(0.1), "0.1");
  EXPECT_EQ(shortest_float(1e20), "1e+20");
  for (double value : {0.1, 1.0 / 3.0, 5e-324, 123456789.125, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(shortest_float(value).c_str(), nullptr), value);
  }
}

}  // namespace
}  // namespace kivo::text
