/*
 * Checks how any text is turned into a usable name for one path segment: characters are replaced,
 * trailing dots and blanks cut, reserved device names marked and long names shortened.
 */
#include "platform/fs/segment.hpp"

#include <gtest/gtest.h>

namespace kivo::platform::fs {
namespace {

TEST(SanitizePathSegmentTest, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A device name is matched without regard to case on the part before the first dot, and the
  // underscore goes to the very end: `com1.tar.gz` becomes `com1.tar.gz_`. `COM10`, `com0` and
  // `con .txt` do not match. Text with nothing left after the cut, such as `...`, becomes `_`.
  const std::vector<Case> cases = {
      {"a:b*c?", "a_b_c_"},
      {"q\"<>|\\/", "q______"},
      {std::string("tab\there\x01\x7f", 10), "tab_here__"},
      {"name. .  ", "name"},
      {"  lead", "  lead"},
      {"nul", "nul_"},
      {"NUL", "NUL_"},
      {"Aux.json", "Aux.json_"},
      {"con.txt", "con.txt_"},
      {"com1.tar.gz", "com1.tar.gz_"},
      {"lpt9", "lpt9_"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"com0", "com0"},
      {"con .txt", "con .txt"},
      {"...", "_"},
      {"", "_"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_path_segment(c.input), c.expected);
  }
}

TEST(SanitizePathSegmentTest, CutsTo200BytesOnACharacterBoundary) {
  EXPECT_EQ(sanitize_path_segment(std::string(250, 'a')), std::string(200, 'a'));
  // A two-byte character over bytes 200 and 201 is dropped whole.
  std::string text = std::string(199, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(sanitize_path_segment(text), std::string(199, 'a'));
  // A three-byte character ending exactly at byte 200 stays.
  text = std::string(197, 'a') + "\xe2\x9c\x93" + "tail";
  EXPECT_EQ(sanitize_path_segment(text), std::string(197, 'a') + "\xe2\x9c\x93");
}

}  // namespace
}  // namespace kivo::platform::fs
