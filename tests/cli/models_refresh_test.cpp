/*
 * Runs `kivo models refresh` as a separate program against a local catalog server and checks the
 * exit code, both output streams and the number of requests. Each test builds a fresh
 * `ModelsSandbox`, and what one run leaves in it is the starting point of the next run in the same
 * test. The cases cover a successful fetch, a failed fetch with and without a cache, and offline
 * mode with and without one. The announcement is printed before the result is known, so the
 * expected stderr is that prefix plus an ending which depends on the outcome.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/catalog_server.hpp"
#include "support/models_sandbox.hpp"

namespace kivo::test::models_refresh_cli {
namespace {

// One provider holding one model, which is where the count in "Cached 1 models" and `models_count`
// 1 comes from.
constexpr const char* k_one_model =
    R"({"anthropic": {"models": {"claude-test-model-1": {"id": "claude-test-model-1", "name": "Test"}}}})";

// It has no newline: the outcome ("done.", "warning: ..." or "error: ...") is expected on the same
// line, straight after the trailing space.
constexpr const char* k_announce = "Fetching models catalog... ";

// nlohmann's default object type keeps its keys sorted, so the expected lists are written
// alphabetically whatever order the program printed.
std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) {
    keys.push_back(item.key());
  }
  return keys;
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// The size check comes first because a tail longer than the text would wrap the unsigned
// subtraction, and `compare` would throw on that position.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ModelsRefreshCli, FetchesThenFallsBackToTheStaleCache) {
  ModelsSandbox sandbox;
  // Held in an optional so that the test can stop the server halfway through while the sandbox and
  // its cache live on.
  std::optional<CatalogServer> server(std::in_place, HttpReply{200, k_one_model});
  // Saved now because the address is still needed after the server object is gone.
  const std::string url = server->url();

  RunResult fetched = sandbox.run({"models", "refresh"}, {{"KIVO_MODELS_API_URL", url}});
  EXPECT_EQ(fetched.exit_code, 0) << fetched.err;
  EXPECT_EQ(fetched.err, std::string(k_announce) + "done.\n");
  EXPECT_EQ(fetched.out, "Cached 1 models in .kivo/models-cache.json\n");
  EXPECT_EQ(server->gets(), 1u);
  EXPECT_NE(read_file(sandbox.kivo_dir() / "models-cache.json").find("claude-test-model-1"), std::string::npos);

  // From here the same URL no longer answers, so the next two runs have to fall back to the cache
  // written by the first.
  server.reset();
  RunResult stale = sandbox.run({"models", "refresh"}, {{"KIVO_MODELS_API_URL", url}});
  EXPECT_EQ(stale.exit_code, 0) << stale.err;
  // The failure reason in the middle depends on the network error, so just the fixed text on both
  // sides of it is compared.
  EXPECT_TRUE(starts_with(stale.err, std::string(k_announce) + "warning: models cache refresh failed: ")) << stale.err;
  EXPECT_TRUE(ends_with(stale.err, "; using stale cache\n")) << stale.err;
  EXPECT_EQ(stale.out, "Using stale models cache with 1 models in .kivo/models-cache.json\n");

  RunResult json = sandbox.run({"--json", "models", "refresh"}, {{"KIVO_MODELS_API_URL", url}});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  nlohmann::json document = nlohmann::json::parse(json.out);
  // `cache_warning` appears because the fetch failed; a successful refresh gives the other three
  // keys without it.
  EXPECT_EQ(keys_of(document), (std::vector<std::string>{"cache_warning", "fetched_at", "models_count", "status"}));
  EXPECT_EQ(document["status"], "ok");
  EXPECT_EQ(document["models_count"], 1);
  EXPECT_TRUE(document["fetched_at"].is_string());
  // The expected line is built from the document's own warning, so stderr and the JSON must carry
  // the same text without the test spelling out the network error.
  EXPECT_EQ(json.err, std::string(k_announce) + "warning: " + document["cache_warning"].get<std::string>() + "\n");
  // Dumping the parsed document again with an indent of two must give back stdout exactly, so no
  // other text may surround the JSON.
  EXPECT_EQ(json.out, document.dump(2) + "\n");
}

TEST(ModelsRefreshCli, JsonModeAnnouncesTheFetchAndNothingElse) {
  ModelsSandbox sandbox;
  CatalogServer server(HttpReply{200, k_one_model});
  RunResult r = sandbox.run({"--json", "models", "refresh"}, {{"KIVO_MODELS_API_URL", server.url()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // After a successful fetch in JSON mode neither "done." nor a newline follows the announcement.
  EXPECT_EQ(r.err, k_announce);
  nlohmann::json document = nlohmann::json::parse(r.out);
  EXPECT_EQ(keys_of(document), (std::vector<std::string>{"fetched_at", "models_count", "status"}));
  EXPECT_EQ(document["models_count"], 1);
}

TEST(ModelsRefreshCli, OfflineServesTheCacheWithoutAFetch) {
  ModelsSandbox sandbox;
  // Two cached models against the server's one let the count show the source: 2 means the cache
  // was used, 1 would mean a fetch.
  sandbox.write_cache(R"([{"id": "gpt-5", "provider": "OpenAI"}, {"id": "llama-4", "provider": "Meta"}])",
                      3 * 24 * 3600);
  CatalogServer server(HttpReply{200, k_one_model});
  RunResult r = sandbox.run({"models", "refresh"}, {{"KIVO_MODELS_API_URL", server.url()}, {"KIVO_OFFLINE", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Nothing was fetched, and the report says so rather than "done.".
  const std::string warning =
      "KIVO_OFFLINE is set, so the catalog was not fetched; unset it for the refresh (`env -u KIVO_OFFLINE kivo "
      "models refresh`)";
  EXPECT_EQ(r.err, std::string(k_announce) + "warning: " + warning + "\n");
  // Unlike the report after a failed fetch, this one does not call the cache stale.
  EXPECT_EQ(r.out, "Using models cache with 2 models in .kivo/models-cache.json\n");
  EXPECT_EQ(server.gets(), 0u);

  RunResult json = sandbox.run({"--json", "models", "refresh"},
                               {{"KIVO_MODELS_API_URL", server.url()}, {"KIVO_OFFLINE", "1"}});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["cache_warning"], warning);
  EXPECT_EQ(document["models_count"], 2);
  EXPECT_EQ(server.gets(), 0u);
}

// The refresh every sync suggests is offline too while KIVO_OFFLINE is
// set: the hint says to unset it, and the refresh without it fills the cache.
TEST(ModelsRefreshCli, OfflineWithoutACacheSaysToUnsetKivoOfflineForTheRefresh) {
  ModelsSandbox sandbox;
  CatalogServer server(HttpReply{200, k_one_model});
  // Shared by the sync and the refresh below, so both meet the same offline settings with a server
  // that could have answered.
  const std::map<std::string, std::optional<std::string>> offline = {{"KIVO_MODELS_API_URL", server.url()},
                                                                     {"KIVO_OFFLINE", "1"}};
  const std::string empty =
      "models cache is empty and cannot be refreshed: KIVO_OFFLINE is set and no cached catalog is available. Run "
      "`kivo models refresh` to populate it. KIVO_OFFLINE keeps that refresh offline too: unset it for the refresh "
      "(`env -u KIVO_OFFLINE kivo models refresh`).";
  // The same missing catalog is a warning for `sync`, which still exits with 0, but an error with
  // exit code 3 for `models refresh`.
  RunResult sync = sandbox.run({"sync"}, offline);
  EXPECT_EQ(sync.exit_code, 0) << sync.err;
  EXPECT_NE(sync.err.find("warning: failed to refresh models cache: " + empty + "\n"), std::string::npos) << sync.err;
  RunResult refresh = sandbox.run({"models", "refresh"}, offline);
  EXPECT_EQ(refresh.exit_code, 3);
  EXPECT_EQ(refresh.err, std::string(k_announce) + "error: " + empty + "\n");
  // Counts both offline runs: neither the sync nor the refresh contacted the server.
  EXPECT_EQ(server.gets(), 0u);

  // Same sandbox and server, with `KIVO_OFFLINE` left out, which is what the hint tells the user
  // to do.
  RunResult fetched = sandbox.run({"models", "refresh"}, {{"KIVO_MODELS_API_URL", server.url()}});
  EXPECT_EQ(fetched.exit_code, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "Cached 1 models in .kivo/models-cache.json\n");
}

TEST(ModelsRefreshCli, AFailedFetchWithoutACacheEndsTheAnnouncedLine) {
  ModelsSandbox sandbox;
  // No catalog URL is passed here, and the test expects the fetch to fail under the sandbox's own
  // settings.
  RunResult r = sandbox.run({"models", "refresh"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(starts_with(r.err, std::string(k_announce) + "error: models cache is empty and cannot be refreshed: "))
      << r.err;
  // A failed fetch must not leave a cache file behind.
  EXPECT_FALSE(std::filesystem::exists(sandbox.kivo_dir() / "models-cache.json"));
}

}  // namespace
}  // namespace kivo::test::models_refresh_cli
