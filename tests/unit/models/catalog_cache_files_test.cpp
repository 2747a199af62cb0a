/*
 * Pins down what the catalog cache keeps on disk: the snapshot of models, the claim that marks a
 * refresh in progress, and the record of the last failed fetch. Tests that touch the disk work in
 * their own temporary directory and go through the real write and read functions, while parsing
 * and age rules are checked on values in memory with a fixed clock. The files differ in how damage
 * is treated: a snapshot that cannot be parsed is an error, but a claim or failure record that
 * cannot be parsed reads as if none were there. A claim is removed only by the holder of its exact
 * token.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "models/catalog_cache/claim.hpp"
#include "models/catalog_cache/fetch_failure.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "support/golden.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::models::catalog_cache {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Sets only the id and the provider, so the optional fields stay unset and a test shows just the
// ones it cares about.
CachedModel row(std::string id, std::string provider) {
  CachedModel out;
  out.id = std::move(id);
  out.provider = std::move(provider);
  return out;
}

// Pairs a row full of optional values with a row that has none, so one golden file fixes both how
// a value is written and how an absent one is handled. The costs mix whole and fractional numbers.
Snapshot golden_snapshot() {
  CachedModel full = row("gpt-5", "OpenAI");
  full.release_date = "2025-08-07";
  full.description = "GPT-5";
  full.context_window = 400000;
  full.max_output = 128000;
  full.cost_input = 1.25;
  full.cost_output = 10.0;
  full.cost_cache_read = 0.125;
  full.cost_cache_write = 3.0;
  full.cost_reasoning = 0.1;
  return Snapshot{{full, row("llama-4", "Meta")}, "1754550000", 7};
}

TEST(CatalogCacheFilesTest, TheCacheIsWrittenInItsFixedLayoutAndReadBack) {
  TempDir project;
  // Neither folder exists yet, so the write can succeed only if write_cache creates the missing
  // parents.
  std::filesystem::path kivo_dir = project / "nested" / ".kivo";
  ASSERT_TRUE(write_cache(kivo_dir, golden_snapshot()));
  test::expect_golden("models/models-cache.json", read_file(cache_path(kivo_dir)));
  Result<Snapshot> back = read_cache(kivo_dir);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, golden_snapshot());

  // The second write must replace the longer first file completely. With no fetch time the
  // fetched_at key is left out rather than written as null, while models and revision appear even
  // when empty or zero, and no newline follows the last brace.
  ASSERT_TRUE(write_cache(kivo_dir, Snapshot{}));
  EXPECT_EQ(read_file(cache_path(kivo_dir)), "{\n  \"models\": [],\n  \"revision\": 0\n}");
}

TEST(CatalogCacheFilesTest, CostsReadBackBitEqual) {
  TempDir project;
  CachedModel priced = row("m", "p");
  // Picked to strain number formatting: 0.1 + 0.2 is 0.30000000000000004 and needs 17 digits,
  // 5e-324 is the smallest subnormal double, 1.7976931348623157e308 the largest finite one, and
  // 3.0 may lose its fraction in text yet must return as a double.
  const double costs[] = {0.1 + 0.2, 1e-300, 123456789.123456789, 5e-324, 3.0, 1.7976931348623157e308};
  for (double cost : costs) {
    priced.cost_input = cost;
    ASSERT_TRUE(write_cache(project.path(), Snapshot{{priced}, std::nullopt, 1}));
    Result<Snapshot> back = read_cache(project.path());
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_TRUE(back->models.at(0).cost_input);
    double read = *back->models.at(0).cost_input;
    // Comparing bytes leaves no room for tolerance: a cost that is off in its last bit fails.
    EXPECT_EQ(std::memcmp(&read, &cost, sizeof cost), 0) << cost;
  }
}

TEST(CatalogCacheFilesTest, ClaimAndFailureRecordsAreCompact) {
  TempDir project;
  // Unlike the indented snapshot, these records sit on one line without spaces, with a fixed key
  // order and quotes inside the reason escaped.
  EXPECT_EQ(write_claim_json(RefreshClaim{".models-claim-token-Ab3xYz", 1700000000}),
            "{\"token\":\".models-claim-token-Ab3xYz\",\"at\":1700000000}");
  EXPECT_EQ(write_failure_json(FetchFailure{5, "fetch failed: \"x\""}), "{\"at\":5,\"reason\":\"fetch failed: \\\"x\\\"\"}");
  record_failure(project.path(), FetchFailure{9, "API returned empty catalog"});
  EXPECT_EQ(read_file(project / ".models-cache.last-fail"), "{\"at\":9,\"reason\":\"API returned empty catalog\"}");
  EXPECT_EQ(read_last_failure(project.path()), (FetchFailure{9, "API returned empty catalog"}));
  clear_last_failure(project.path());
  EXPECT_FALSE(std::filesystem::exists(project / ".models-cache.last-fail"));
  clear_last_failure(project.path());  // missing: nothing to do, no error
}

TEST(CatalogCacheFilesTest, CacheReadingRules) {
  // An unset accepted value means the text must be refused, and only then is refusal looked at.
  struct Case {
    const char* text;
    std::optional<Snapshot> accepted;
    const char* refusal;  // a part of the parser's message
  };
  // A cost written as the integer 3 is read as 3.0. The reverse is refused: 5.0 is no valid
  // context_window and 1.0 no valid revision.
  CachedModel counted = row("a", "b");
  counted.cost_input = 3.0;
  // Unknown keys are ignored at both levels, and white space may follow the object but a second
  // value may not. A missing revision becomes 0, yet an explicit null is refused, while fetched_at
  // accepts null. The fetch time is kept as plain text here, so "+12" survives unchanged; whether
  // it makes sense is judged later by the freshness check. Repeated keys are refused instead of
  // letting the last one win.
  const Case cases[] = {
      {R"({"models": []})", Snapshot{}, ""},
      {"{\"models\": [], \"later\": {\"any\": [1]}}\n\t ", Snapshot{}, ""},
      {R"({"models": [], "fetched_at": null, "revision": 4})", Snapshot{{}, std::nullopt, 4}, ""},
      {R"({"models": [], "fetched_at": "+12"})", Snapshot{{}, "+12", 0}, ""},
      {R"({"models": [{"id": "a", "provider": "b", "cost_input": 3, "extra": true}]})", Snapshot{{counted}, {}, 0},
       ""},
      {R"({"models": [], "revision": null})", std::nullopt, "invalid type: null, expected u64"},
      {R"({"models": [], "revision": -1})", std::nullopt, "expected u64"},
      {R"({"models": [], "revision": 1.0})", std::nullopt, "expected u64"},
      {R"({"models": [], "revision": "3"})", std::nullopt, "expected u64"},
      {R"({"models": [], "fetched_at": 1754550000})", std::nullopt, "expected a string"},
      {R"({"revision": 3})", std::nullopt, "missing field `models`"},
      {R"({"models": null})", std::nullopt, "expected a sequence"},
      {R"({"models": [], "revision": 1, "revision": 2})", std::nullopt, "duplicate field `revision`"},
      {R"([])", std::nullopt, "expected struct Snapshot"},
      {R"({"models": []} {})", std::nullopt, ""},
      {R"({"models": [{"id": "a", "provider": "b", "context_window": 5.0}]})", std::nullopt, "expected u64"},
      {R"({"models": [{"id": "a", "provider": "b", "max_output": -5}]})", std::nullopt, "expected u64"},
      {R"({"models": [{"id": "a"}]})", std::nullopt, "missing field `provider`"},
      {R"({"models": [{"id": null, "provider": "b"}]})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"models": [{"id": "a", "id": "b", "provider": "c"}]})", std::nullopt, "duplicate field `id`"},
      {R"({"models": ["a"]})", std::nullopt, "expected struct CachedModel"},
  };
  for (const Case& c : cases) {
    jsonio::JsonResult<Snapshot> parsed = parse_snapshot(c.text);
    if (c.accepted) {
      ASSERT_TRUE(parsed) << c.text << "\n" << parsed.error().text();
      EXPECT_EQ(*parsed, *c.accepted) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // An empty refusal is found at position 0 of any message, so the case with two values in a
      // row only demands that parsing fails.
      EXPECT_NE(parsed.error().text().find(c.refusal), std::string::npos) << c.text << "\n" << parsed.error().text();
    }
  }
}

TEST(CatalogCacheFilesTest, CacheFileErrors) {
  TempDir project;
  // A cache that was never written reads as an empty snapshot, so callers need no special path for
  // a first run.
  Result<Snapshot> missing = read_cache(project / "no-such");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Snapshot{});

  // The byte 0xff never occurs in UTF-8. The JSON around it is well formed and the key x would be
  // ignored, so only the encoding can cause the failure, which counts as an I/O error and not as a
  // config error.
  write_file(project / "models-cache.json", "{\"models\": [], \"x\": \"\xff\"}");
  Result<Snapshot> not_utf8 = read_cache(project.path());
  ASSERT_FALSE(not_utf8);
  ASSERT_TRUE(not_utf8.error().is<AppError::Io>());
  EXPECT_EQ(not_utf8.error().message().rfind("read models cache failed for " + (project / "models-cache.json").string(), 0),
            0u)
      << not_utf8.error().message();

  // Readable text with the wrong content takes the other route: a config error that carries the
  // parser's own message, with exit code class 2.
  write_file(project / "models-cache.json", "{\"revision\": 1}");
  Result<Snapshot> unparsed = read_cache(project.path());
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().message().rfind(
                "config error: invalid config: failed to parse models cache: missing field `models`", 0),
            0u)
      << unparsed.error().message();
  EXPECT_EQ(error::exit_code_class(unparsed.error()), 2);

  // A directory under the cache's name is something that exists, so it must not pass for a missing
  // cache.
  std::filesystem::remove(project / "models-cache.json");
  std::filesystem::create_directory(project / "models-cache.json");
  Result<Snapshot> directory = read_cache(project.path());
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().is<AppError::Io>());

  // Neither a link to nothing nor a FIFO is a missing cache, and a FIFO is
  // refused without blocking the reader.
  std::filesystem::remove(project / "models-cache.json");
  // The target is never created. std::filesystem::exists follows links and would answer false
  // here, so a check built on it would take the broken link for a missing cache.
  std::filesystem::create_symlink(project / "gone", project / "models-cache.json");
  Result<Snapshot> broken = read_cache(project.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("read models cache failed for ", 0), 0u) << broken.error().message();
  std::filesystem::remove(project / "models-cache.json");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((project / "models-cache.json").c_str(), 0600), 0);
  Result<Snapshot> fifo = read_cache(project.path());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message().rfind("read models cache failed for ", 0), 0u) << fifo.error().message();

  // For the claim the outer Result is false, which means an error; an absent claim would be a
  // successful Result holding nothing. read_last_failure has no such distinction to offer and
  // simply reports no failure.
  ASSERT_EQ(::mkfifo(claim_path(project.path()).c_str(), 0600), 0);
  EXPECT_FALSE(read_claim(project.path()));
  ASSERT_EQ(::mkfifo(last_failure_path(project.path()).c_str(), 0600), 0);
  EXPECT_EQ(read_last_failure(project.path()), std::nullopt);
}

TEST(CatalogCacheFilesTest, Freshness) {
  constexpr std::uint64_t now = 1'000'000;
  constexpr std::uint64_t day = 24 * 3600;
  Snapshot with_models{{row("a", "b")}, std::nullopt, 1};
  // Keeps one model in the snapshot, because an empty catalog is never fresh whatever its stamp.
  // That way only the stamp and the TTL decide.
  auto stamped = [&](std::optional<std::string> at) {
    Snapshot out = with_models;
    out.fetched_at = std::move(at);
    return out;
  };
  struct Case {
    Snapshot snapshot;
    std::uint32_t ttl_hours;
    bool fresh;
  };
  // A stamp is fresh while its age is below the TTL: with 24 hours, an age of 86399 seconds passes
  // and 86400 does not. A stamp one second in the future is stale, and so is a ten-second-old one
  // when the TTL is 0. One leading plus sign is allowed, but a space, a second plus, a minus or a
  // number beyond 64 bits makes the stamp useless. The last case has the largest 32-bit TTL,
  // 15461882262000 seconds, against an age of 1000000.
  const Case cases[] = {
      {stamped(std::to_string(now - 10)), 24, true},
      {stamped("+" + std::to_string(now - 10)), 24, true},
      {stamped(std::to_string(now)), 1, true},
      {stamped(std::to_string(now - day + 1)), 24, true},
      {stamped(std::to_string(now - day)), 24, false},
      {stamped(std::to_string(now + 1)), 24, false},
      {stamped(std::to_string(now - 10)), 0, false},
      {stamped(" " + std::to_string(now - 10)), 24, false},
      {stamped("++5"), 24, false},
      {stamped("-5"), 24, false},
      {stamped("abc"), 24, false},
      {stamped(""), 24, false},
      {stamped("99999999999999999999999"), 24, false},
      {stamped(std::nullopt), 24, false},
      {Snapshot{{}, std::to_string(now - 10), 1}, 24, false},
      {stamped("0"), 4294967295u, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_fresh_at(c.snapshot, c.ttl_hours, now), c.fresh)
        << c.snapshot.fetched_at.value_or("(none)") << " ttl " << c.ttl_hours;
  }
  // These calls use the real clock. The stamp is taken just before the check, so a TTL of one hour
  // leaves ample room on a slow machine.
  EXPECT_FALSE(is_fresh(Snapshot{}, 24));
  EXPECT_TRUE(is_fresh(stamped(now_unix_secs()), 1));
  EXPECT_EQ(now_unix_secs().find_first_not_of("0123456789"), std::string::npos);
}

TEST(CatalogCacheFilesTest, OfflineSwitch) {
  // Only 1, true and yes switch offline mode on, after trimming white space and ignoring case. The
  // whole word must match, so "yess" fails, and "on" is not among the words.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},      {"yes", true},   {" YES ", true}, {"True", true},  {"\ttrue\n", true},
      {"0", false},     {"false", false}, {"", false},     {"yess", false}, {"on", false},
      {std::nullopt, false},
  };
  for (const auto& [value, offline] : cases) {
    test::ScopedEnv env("KIVO_OFFLINE", value);
    EXPECT_EQ(is_offline(), offline) << value.value_or("(unset)");
  }
}

TEST(CatalogCacheFilesTest, ClaimReadingAndRelease) {
  TempDir project;
  const std::filesystem::path& dir = project.path();
  Result<std::optional<RefreshClaim>> none = read_claim(dir);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  // A claim lacking a field, holding a wrong type or not being JSON gives a successful Result with
  // nothing in it, the same answer as for no file. A damaged claim therefore cannot be mistaken
  // for a held one.
  for (const char* unreadable : {"{\"token\":\"t\"}", "{\"at\":5}", "not json", "{\"token\":5,\"at\":5}"}) {
    write_file(claim_path(dir), unreadable);
    Result<std::optional<RefreshClaim>> claim = read_claim(dir);
    ASSERT_TRUE(claim) << unreadable;
    EXPECT_EQ(*claim, std::nullopt) << unreadable;
  }
  write_file(claim_path(dir), "{\"at\":5,\"token\":\"tok\",\"extra\":[]}");
  EXPECT_EQ(read_claim(dir).value(), (RefreshClaim{"tok", 5}));

  // Another token, even by one character, leaves the claim in place.
  const std::string token = ".models-claim-token-Ab3xYz";
  write_file(claim_path(dir), write_claim_json(RefreshClaim{token, 5}));
  // The first wrong token differs only in the case of its last letter, the second is the right one
  // cut short, so the comparison must be exact and over the full length. Both calls still report
  // success, so the result does not tell a caller whether a claim was removed.
  ASSERT_TRUE(release_claim(dir, ".models-claim-token-Ab3xYZ"));
  ASSERT_TRUE(release_claim(dir, ".models-claim-token-Ab3xY"));
  EXPECT_TRUE(std::filesystem::exists(claim_path(dir)));
  ASSERT_TRUE(release_claim(dir, token));
  EXPECT_FALSE(std::filesystem::exists(claim_path(dir)));
  // Releasing again after the claim is gone also succeeds, which makes a repeated cleanup
  // harmless.
  ASSERT_TRUE(release_claim(dir, token));

  // A claim path that cannot be read at all is a real error for both reading and releasing, unlike
  // the damaged contents above.
  std::filesystem::create_directory(claim_path(dir));
  Result<std::optional<RefreshClaim>> directory = read_claim(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message().rfind("I/O operation failed for <unknown>: ", 0), 0u)
      << directory.error().message();
  EXPECT_FALSE(release_claim(dir, token));
}

TEST(CatalogCacheFilesTest, ClaimTokensAreFreshFileNames) {
  TempDir project;
  Result<std::string> first = create_claim_token(project.path());
  Result<std::string> second = create_claim_token(project.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const std::string& token : {*first, *second}) {
    // The prefix has 20 characters and 6 random ones follow, giving 26. The character check below
    // starts at index 20 because the prefix itself holds a dot and hyphens.
    EXPECT_EQ(token.size(), 26u) << token;
    EXPECT_EQ(token.rfind(".models-claim-token-", 0), 0u) << token;
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 20),
              std::string::npos)
        << token;
    // Creating a token also leaves a file of that name in the directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(project / token));
  }
}

TEST(CatalogCacheFilesTest, ClaimLifeAndFailureCooldown) {
  constexpr std::uint64_t now = 10'000;
  // A claim is live while it is less than 120 seconds old. One stamped in the future counts as
  // dead, so a clock that was set back cannot leave a refresh blocked.
  const std::pair<std::uint64_t, bool> claims[] = {
      {now, true}, {now - 119, true}, {now - 120, false}, {now + 1, false}, {0, false}};
  for (const auto& [at, live] : claims) {
    EXPECT_EQ(is_live(RefreshClaim{"t", at}, now), live) << at;
  }
  // A failure holds back new fetches for less than 300 seconds. Here a future stamp does hold, the
  // opposite of the rule for claims.
  const std::pair<std::uint64_t, bool> failures[] = {
      {now, true}, {now - 299, true}, {now - 300, false}, {now + 5000, true}, {0, false}};
  for (const auto& [at, held] : failures) {
    EXPECT_EQ(holds_back(FetchFailure{at, "r"}, now), held) << at;
  }

  TempDir project;
  // Records with a missing field, a number given as a string or a stray byte read as no failure,
  // so damage cannot start a cooldown.
  for (const char* unreadable : {"{\"at\":1}", "{\"reason\":\"r\"}", "{\"at\":\"1\",\"reason\":\"r\"}", "\xff"}) {
    write_file(last_failure_path(project.path()), unreadable);
    EXPECT_EQ(read_last_failure(project.path()), std::nullopt) << unreadable;
  }
}

}  // namespace
}  // namespace kivo::models::catalog_cache
