/*
 * Checks how single cells are padded and how cells are joined into a row, comparing whole strings.
 */
#include "cli/output/table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::cli::output {
namespace {

TEST(TableTest, ColumnsPadByCodePointsAndNeverCut) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* left;
    const char* right;
  };
  // The dash in the second case is three bytes but one code point, so width 3 still adds two
  // spaces.
  const Case cases[] = {
      {"ab", 5, "ab   ", "   ab"},
      {"\u2014", 3, "\u2014  ", "  \u2014"},
      {"\u00e9t\u00e9", 4, "\u00e9t\u00e9 ", " \u00e9t\u00e9"},
      {"toolong", 3, "toolong", "toolong"},
      {"", 2, "  ", "  "},
  };
  for (const Case& c : cases) {
    // The bar shows that text is appended, not replaced.
    std::string left = "|";
    append_left(left, c.text, c.width);
    EXPECT_EQ(left, std::string("|") + c.left) << c.text;
    std::string right = "|";
    append_right(right, c.text, c.width);
    EXPECT_EQ(right, std::string("|") + c.right) << c.text;
  }
}

TEST(TableTest, RowsSeparateColumnsByOneSpaceAndLeaveTheLastCellUnpadded) {
  const Column columns[] = {{4}, {6, Align::Right}};
  std::string text;
  append_row(text, columns, {"ab", "$1.00", "last"});
  // "wider" overflows its four columns and pushes the rest right; an empty last cell still keeps
  // its separator.
  append_row(text, columns, {"wider", "x", ""});
  EXPECT_EQ(text, "ab    $1.00 last\nwider      x \n");
}

}  // namespace
}  // namespace kivo::cli::output
