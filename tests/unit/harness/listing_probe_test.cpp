/*
 * Covers the Cursor and OpenCode listing probes from their text rules up to whole runs. Tables of
 * single lines pin down escape stripping, the slug rule of each program and line splitting. The
 * later tests install shell scripts as fake programs and compare the complete result: slugs,
 * success flag and error. The probe functions ending in _models take their time limit as an
 * argument, while the run functions take it from an environment variable, which those tests
 * therefore set.
 */
#include "harness/listing_probe.hpp"

#include <gtest/gtest.h>

#include "harness/probe_text.hpp"
#include "support/child_process.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"

namespace kivo::harness::probe {
namespace {

using test::FakePrograms;
using test::ScopedEnv;

TEST(ListingProbeTest, StripAnsiDropsEscapeSequences) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An escape is dropped up to and including the first ASCII letter after it. The title sequence
  // thus loses its start through the t and leaves "itle" with the bell. If no letter follows, as
  // in the text ending in [12, the rest of the text goes. Characters outside ASCII stay whole.
  const Case cases[] = {
      {"plain", "plain"},
      {"\x1b[1mbold\x1b[0m", "bold"},
      {"a\x1b[38;5;208mb", "ab"},
      {"keep \x1b]0;title\x07 x", "keep itle\x07 x"},
      {"cut \x1b[12", "cut "},
      {"end\x1b", "end"},
      {"é\x1b[1mü", "éü"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_ansi(c.text), c.expected) << c.text;
  }
}

TEST(ListingProbeTest, CursorLineRule) {
  struct Case {
    const char* line;
    std::optional<std::string> expected;
  };
  // The slug is the trimmed text before " - ", with a blank needed on both sides of the dash, so
  // "gpt-5 -GPT" gives nothing. The -fast ending and the Tip: prefix are matched with their case:
  // gpt-5-Fast and "tip: a" pass, gpt-5-fast and "Tip: use --model - to pick" do not.
  const Case cases[] = {
      {"auto - Auto", "auto"},
      {"  gpt-5 - GPT-5  ", "gpt-5"},
      {"\x1b[1msonnet-4.5 - Claude 4.5 Sonnet\x1b[0m", "sonnet-4.5"},
      {"Sonnet-4.5  - Claude", "Sonnet-4.5"},
      {"gpt-5-fast - GPT-5 Fast", std::nullopt},
      {"gpt-5-Fast - GPT-5 Fast", "gpt-5-Fast"},
      {"Available models", std::nullopt},
      {"AVAILABLE MODELS", std::nullopt},
      {"Tip: use --model - to pick", std::nullopt},
      {"tip: a - b", "tip: a"},
      {"tip: use --model", std::nullopt},
      {"gpt-5", std::nullopt},
      {"gpt-5 -GPT", std::nullopt},
      {" - nameless", std::nullopt},
      {"", std::nullopt},
      {"\x1b[0m", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_cursor_model_line(c.line), c.expected) << c.line;
  }
}

TEST(ListingProbeTest, OpenCodeLineRule) {
  struct Case {
    const char* line;
    std::optional<std::string> expected;
  };
  // A slash is what makes a line a slug, and nothing need follow it, as "a/" shows. Trimming works
  // on the raw line, before the escapes go, so blanks shielded by a trailing escape code survive.
  const Case cases[] = {
      {"openai/gpt-5", "openai/gpt-5"},
      {"  anthropic/claude-sonnet-4-5 \t", "anthropic/claude-sonnet-4-5"},
      {"\x1b[32mopenai/gpt-5\x1b[0m", "openai/gpt-5"},
      // Blanks inside trailing escape codes are not trimmed.
      {"openai/gpt-5\x1b[0m  \x1b[0m", "openai/gpt-5  "},
      {"Models", std::nullopt},
      {"", std::nullopt},
      {"a/", "a/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_opencode_model_line(c.line), c.expected) << c.line;
  }
}

TEST(ListingProbeTest, LinesSplitAtLineFeedsWithoutCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  // A carriage return is removed just where a line feed follows it, and a final line feed ends the
  // last line without opening an empty one. The views point into string literals, so they stay
  // valid for the comparison.
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (Lines{"a"}));
  EXPECT_EQ(split_lines("a\rb\r"), (Lines{"a\rb\r"}));
  EXPECT_EQ(split_lines(""), Lines{});
}

TEST(ListingProbeTest, CursorListingThroughTheProgram) {
  FakePrograms fakes;
  // Backslashes are doubled so that the shell's printf makes the line ends and escapes. The output
  // mixes both kinds of line end with headings, blank lines, a tip and text on standard error,
  // none of which may turn into a slug.
  fakes.add("cursor",
            "printf 'Available models\\r\\n\\r\\nauto - Auto\\r\\ngpt-5 - GPT-5\\r\\ngpt-5-fast - GPT-5 Fast\\r\\n'\n"
            "printf '\\033[1msonnet-4.5 - Claude 4.5 Sonnet\\033[0m\\r\\nTip: use --model\\r\\n'\n"
            "printf 'auto - Auto again\\ngrok-4 - Grok'\n"
            "printf 'noise on stderr' >&2");
  CursorProbeResult result = probe_cursor_models(test::k_ample_limit_secs);
  // Slugs keep the order of the output, and the repeated auto stays: the probe does not remove
  // duplicates.
  EXPECT_EQ(result, (CursorProbeResult{{"auto", "gpt-5", "sonnet-4.5", "auto", "grok-4"}, true, std::nullopt}));
  EXPECT_EQ(fakes.calls("cursor"), std::vector<std::string>{"agent --list-models"});
}

TEST(ListingProbeTest, OpenCodeListingThroughTheProgram) {
  FakePrograms fakes;
  fakes.add("opencode", "printf 'openai/gpt-5\\nanthropic/claude-sonnet-4-5\\nAll models\\n'");
  // run_opencode_probe has no limit argument, so a generous one is set here to keep a slow machine
  // from causing a time-out.
  ScopedEnv limit("KIVO_PROBE_TIMEOUT_SECS", "120");
  OpenCodeProbeResult result = run_opencode_probe();
  EXPECT_EQ(result,
            (OpenCodeProbeResult{{"openai/gpt-5", "anthropic/claude-sonnet-4-5"}, true, std::nullopt}));
  EXPECT_EQ(fakes.calls("opencode"), std::vector<std::string>{"models"});
}

TEST(ListingProbeTest, FailedListingsKeepNothing) {
  struct Case {
    const char* body;
    std::optional<std::string> error;  // none: success with no slug
  };
  // A non-zero exit or a bad byte discards lines that were valid before it. The offset counts from
  // zero: "gpt-5 - GPT-5" and its line feed fill bytes 0 to 13, so the bad byte is 14. An exit of
  // zero without any listing on standard output still counts as success.
  const Case cases[] = {
      {"printf 'gpt-5 - GPT-5\\n'; exit 1", "model probe failed: exit code 1"},
      {"printf 'gpt-5 - GPT-5\\n\\377\\n'", "model probe failed: invalid utf8: invalid UTF-8 sequence at byte 14"},
      {"true", std::nullopt},
      {"printf 'gpt-5 - GPT-5\\n' >&2", std::nullopt},
  };
  FakePrograms fakes;
  for (const Case& c : cases) {
    fakes.add("cursor", c.body);
    CursorProbeResult result = probe_cursor_models(test::k_ample_limit_secs);
    EXPECT_EQ(result, (CursorProbeResult{{}, !c.error, c.error})) << c.body;
  }
}

TEST(ListingProbeTest, AProgramNotOnPathFailsToSpawn) {
  test::TempDir empty;
  // With an empty folder as the whole search path, programs really installed on the machine cannot
  // be found either.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(probe_cursor_models(test::k_ample_limit_secs),
            (CursorProbeResult{{}, false, "model probe failed: spawn failed: No such file or directory"}));
  EXPECT_EQ(probe_opencode_models(test::k_ample_limit_secs),
            (OpenCodeProbeResult{{}, false, "model probe failed: spawn failed: No such file or directory"}));
}

TEST(ListingProbeTest, StandardErrorGoesToTheNullDevice) {
  FakePrograms fakes;
  std::string seen = (fakes.dir() / "streams").string();
  // Inside the command substitution $$ still names the script's own shell, so the link shows the
  // standard error that the probe gave it. The script also prints a slug, to let the probe
  // succeed. The use of /proc ties this test to Linux.
  fakes.add("opencode", "s=$(readlink /proc/$$/fd/2); echo \"$s\" > '" + seen + "'; echo a/b");
  EXPECT_TRUE(probe_opencode_models(test::k_ample_limit_secs).model_probe_success);
  EXPECT_EQ(test::read_file(seen), "/dev/null\n");
}

TEST(ListingProbeTest, TimeOutEndsTheListing) {
  ScopedEnv limit("KIVO_PROBE_TIMEOUT_SECS", "1");
  FakePrograms fakes;
  std::string pid_file = (fakes.dir() / "pid").string();
  // exec puts sleep in place of the shell, so the process the probe started is itself the one that
  // outlives the one-second limit.
  fakes.add("cursor", "exec sleep 30");
  EXPECT_EQ(run_cursor_probe(), (CursorProbeResult{{}, false, "model probe failed: timeout"}));

  // A listing that is complete while a left-behind helper holds the pipe.
  fakes.add("opencode", "echo openai/gpt-5; sleep 30 & echo $! > '" + pid_file + "'");
  // The shell exits with 0 at once, but the background sleep inherited its output pipe, so no end
  // of file arrives within the limit. The listing is still taken as a success because the program
  // itself had finished.
  EXPECT_EQ(run_opencode_probe(), (OpenCodeProbeResult{{"openai/gpt-5"}, true, std::nullopt}));
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  pid_t sleeper = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
  // The left-behind helper has to be ended too. Its end is polled for, since it need not be
  // visible the moment the probe returns.
  EXPECT_TRUE(test::wait_until([&] { return !test::process_is_running(sleeper); }));
}

}  // namespace
}  // namespace kivo::harness::probe
