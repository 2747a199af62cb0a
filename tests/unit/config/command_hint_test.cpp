/*
 * Checks that command_hint puts halvoran before a command only when HALVORAN_MANAGED is exactly 1;
 * blanks, 01, words, an empty value or no variable leave it unchanged.
 */
#include "error/command_hint.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace kivo::config {
namespace {

TEST(CommandHintTest, OnlyExactlyOneMeansManaged) {
  struct Case {
    std::optional<std::string> value;
    const char* hint;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "kivo repair"}, {"1", "halvoran kivo repair"}, {"true", "kivo repair"},
      {"1 ", "kivo repair"},         {" 1", "kivo repair"},         {"01", "kivo repair"},
      {"", "kivo repair"},           {"yes", "kivo repair"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each case sets its own value.
    test::ScopedEnv env("HALVORAN_MANAGED", c.value);
    EXPECT_EQ(command_hint("kivo repair"), c.hint) << (c.value ? *c.value : "<unset>");
  }
}

}  // namespace
}  // namespace kivo::config
