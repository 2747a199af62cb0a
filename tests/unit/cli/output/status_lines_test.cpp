/*
 * Pins the status lines and diagnostic lines printed for a user, coloured and plain. The helpers
 * colored_into and plain_into wrap a string, and successive calls on the same string add to it, so
 * one expectation covers several prints.
 */
#include "cli/output/status_lines.hpp"

#include "ansi.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::cli::output {
namespace {

TEST(StatusLinesTest, MarkersAreSixBytesAndOnlyTheMarkerIsColoured) {
  EXPECT_EQ(k_success_marker, "  \xe2\x9c\x93 ");
  // A variation selector (U+FE0F) would add three bytes in UTF-8, making this marker nine bytes
  // long instead of two spaces, a three-byte sign and a space.
  EXPECT_EQ(k_warning_marker, "  \xe2\x9a\xa0 ") << "no variation selector";
  EXPECT_EQ(k_error_marker, "  \xe2\x9c\x97 ");
  EXPECT_EQ(k_success_marker.size(), 6u);
  EXPECT_EQ(k_warning_marker.size(), 6u);
  EXPECT_EQ(k_error_marker.size(), 6u);

  std::string colored;
  print_success(test::colored_into(colored), "initialized /p with kivo.toml");
  print_warning(test::colored_into(colored), "careful");
  print_error_line(test::colored_into(colored), "validate: 1 error(s)");
  // The colour ends with the marker; the message and its line end follow uncoloured.
  EXPECT_EQ(colored, test::green("  ✓ ") + "initialized /p with kivo.toml\n" + test::yellow("  ⚠ ") + "careful\n" +
                         test::red("  ✗ ") + "validate: 1 error(s)\n");

  std::string plain;
  print_success(test::plain_into(plain), "a");
  print_warning(test::plain_into(plain), "b");
  print_error_line(test::plain_into(plain), "c");
  EXPECT_EQ(plain, "  ✓ a\n  ⚠ b\n  ✗ c\n");
}

TEST(StatusLinesTest, DiagnosticsAreColouredByLevelWithTheLineEndInside) {
  Diagnostics list;
  diagnostic::push_error(list, "e", "broken");
  diagnostic::push_warning(list, "w", "careful");
  diagnostic::push_info(list, "i", "note");
  // Context and category are set on the warning to show that neither reaches the printed line.
  list[1].context = "ignored here";
  list[1].category = DiagnosticCategory::Lossiness;

  std::string colored;
  print_diagnostics(test::colored_into(colored), list);
  // Here the whole line is coloured, indent and line end included, unlike the marker lines above.
  EXPECT_EQ(colored,
            test::red("  error: broken\n") + test::yellow("  warning: careful\n") + test::cyan("  info: note\n"));

  std::string plain;
  print_diagnostics(test::plain_into(plain), list);
  EXPECT_EQ(plain, "  error: broken\n  warning: careful\n  info: note\n");

  std::string none;
  // An empty list writes nothing, not even colour codes.
  print_diagnostics(test::colored_into(none), {});
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace kivo::cli::output
