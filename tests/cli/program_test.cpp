#include <gtest/gtest.h>

#include "support/run_kivo.hpp"

namespace kivo::test {
namespace {

TEST(ProgramCli, VersionGoesToStandardOutput) {
  RunResult r = run_kivo({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "kivo 0.16.0\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kivo::test
