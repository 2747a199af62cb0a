/*
 * Runs the golden-file check on temporary files, with updating switched on and off, and tests both
 * the failures it reports and the file afterwards.
 */
#include "support/golden.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

// Absolute, so the golden file lies in a temporary folder and not among the
// fixtures.
std::string g_golden_path;

TEST(GoldenTest, UpdatingRewritesTheFileAndStillFails) {
  TempDir tmp;
  g_golden_path = (tmp / "out.txt").string();
  write_file(g_golden_path, "old\n");
  ScopedEnv update("KIVO_UPDATE_GOLDEN", "1");
  // The macro moves its statement into a static function, which cannot see locals; the path is
  // therefore kept in a global.
  EXPECT_NONFATAL_FAILURE(expect_golden(g_golden_path, "new\n"), "golden file rewritten");
  EXPECT_EQ(read_file(g_golden_path), "new\n");
  // Even a run that changes nothing fails, so a passing test can't come from a run with updating
  // on.
  EXPECT_NONFATAL_FAILURE(expect_golden(g_golden_path, "new\n"), "golden file unchanged");
}

TEST(GoldenTest, WithoutUpdatingADifferenceFails) {
  TempDir tmp;
  g_golden_path = (tmp / "out.txt").string();
  write_file(g_golden_path, "old\n");
  ScopedEnv update("KIVO_UPDATE_GOLDEN", std::nullopt);
  expect_golden(g_golden_path, "old\n");
  EXPECT_NONFATAL_FAILURE(expect_golden(g_golden_path, "new\n"), "golden file: ");
  EXPECT_EQ(read_file(g_golden_path), "old\n");
}

}  // namespace
}  // namespace kivo::test
