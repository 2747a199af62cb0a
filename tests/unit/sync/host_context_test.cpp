/*
 * Checks the router that `build_host_context` puts together from aliases, a model catalog and
 * routing preferences. The first test inspects its fields, then compiles one profile for two
 * harnesses to see the routing and the memo at work; the second reads the probe mode of the host
 * inside it. Both set `PATH` to an empty folder and switch to offline mode, so the results do not
 * depend on the programs installed on the machine.
 */
#include "sync/host_context.hpp"

#include <gtest/gtest.h>

#include "compiler/native_agents/compile.hpp"
#include "models/names.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "unit/compiler/profile_text.hpp"

namespace kivo::sync {
namespace {

models::CachedModel row(std::string id, std::string provider) {
  models::CachedModel model;
  model.id = std::move(id);
  model.provider = std::move(provider);
  return model;
}

TEST(HostContextTest, RoutesAsIfEveryHarnessWereInstalled) {
  // Declared before the variables that point into it, so that they are put back before the folder
  // object is destroyed.
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  test::ScopedEnv offline("KIVO_OFFLINE", "1");
  test::ScopedEnv cache("KIVO_CACHE_DIR", (empty / "cache").string());
  const std::vector<models::CachedModel> catalog = {row("claude-sonnet-4-5", "anthropic"), row("gpt-5", "openai")};
  models::AliasTable aliases;
  models::ModelAlias fast;
  fast.spec = models::AliasSpec{models::AliasSpec::Pinned{"gpt-5", "openai"}};
  aliases.insert_or_assign("fast", fast);

  compiler::native_agents::NativeModelRouter router =
      build_host_context(aliases, catalog, config::routing_preferences(config::Settings{}));
  EXPECT_EQ(router.installed,
            (harness::probe::InstalledHarnesses{"claude", "codex", "cursor", "opencode", "pi"}));
  EXPECT_EQ(router.catalog_model_keys, models::catalog_model_keys(catalog));
  EXPECT_EQ(router.catalog, catalog);
  EXPECT_TRUE(router.aliases.contains("fast"));
  EXPECT_TRUE(router.memo.empty());
  ASSERT_NE(router.host, nullptr);

  compiler::agents::AgentProfile profile = compiler::agents::testing::profile_of("model: claude-sonnet-4-5\n");
  // No program is on PATH and nothing is probed, yet Claude runs the model.
  EXPECT_EQ(compiler::native_agents::compile_native(router, profile, types::TargetHarness::Claude, true),
            "claude-sonnet-4-5");
  EXPECT_EQ(compiler::native_agents::compile_native(router, profile, types::TargetHarness::Codex, true), std::nullopt);
  // The memo was empty before the two calls and now holds one entry per target, including Codex,
  // which got no model.
  EXPECT_EQ(router.memo.size(), 2u);
}

TEST(HostContextTest, TheHostProbesInTheModeItIsGiven) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  test::ScopedEnv offline("KIVO_OFFLINE", "1");
  using harness::probe::ProbeRefreshMode;
  for (ProbeRefreshMode mode : {ProbeRefreshMode::Auto, ProbeRefreshMode::Refresh, ProbeRefreshMode::None}) {
    compiler::native_agents::NativeModelRouter router =
        build_host_context({}, {}, config::routing_preferences(config::Settings{}), mode);
    // The host is held by a base pointer. The cast gives null for another type, and the assertion
    // then stops the test before the pointer is used.
    const auto* host = dynamic_cast<const compiler::native_agents::ProbeRouteHost*>(router.host.get());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->host().probe_refresh(), mode);
  }
  // Leaves out the last argument, which must mean the same as passing `Auto`.
  compiler::native_agents::NativeModelRouter plain =
      build_host_context({}, {}, config::routing_preferences(config::Settings{}));
  const auto* host = dynamic_cast<const compiler::native_agents::ProbeRouteHost*>(plain.host.get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->host().probe_refresh(), ProbeRefreshMode::Auto);
}

}  // namespace
}  // namespace kivo::sync
