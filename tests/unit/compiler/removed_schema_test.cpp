/*
 * Feeds small TOML documents to uses_removed_schema and checks which ones it flags as using the
 * old hook keys.
 */
#include "compiler/hooks/removed_schema.hpp"

#include <gtest/gtest.h>

#include "tomlio/parse.hpp"

namespace kivo::compiler::hooks {
namespace {

TEST(RemovedSchemaTest, SpotsTheOldKeysAtTheTopAndPerTarget) {
  struct Case {
    const char* toml;
    bool removed;
  };
  // An array of `targets` tables is flagged by its shape, but a `[targets.claude]` table only
  // through its keys: `events` is flagged, `fragment` is not.
  const Case cases[] = {
      {"events = [\"PreToolUse\"]\n", true},
      {"matcher = \"Bash\"\n", true},
      {"action = \"run\"\n", true},
      {"path = \"x.sh\"\n", true},
      {"[[targets]]\nharness = \"claude\"\n", true},
      {"[targets.claude]\nevents = [\"x\"]\n", true},
      {"[targets.codex]\npath = \"x\"\n", true},
      {"name = \"lint\"\n[targets.claude]\nfragment = \"claude.json\"\n", false},
      {"targets = \"claude\"\n", false},
      {"[targets]\nclaude = \"events\"\n", false},
      {"[other]\nevents = 1\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto document = tomlio::parse(c.toml);
    ASSERT_TRUE(document) << c.toml;
    EXPECT_EQ(uses_removed_schema(*document), c.removed) << c.toml;
  }
  // A value that is no table gives false, even if its text is an old key.
  EXPECT_FALSE(uses_removed_schema(tomlio::Value::string("events")));
}

}  // namespace
}  // namespace kivo::compiler::hooks
