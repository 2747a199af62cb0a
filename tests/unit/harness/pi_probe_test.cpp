/*
 * Checks the Pi probe, which runs one program three times, for its version, its help and its model
 * listing, and fills the result as it goes. A failing step ends the probe with an error, and what
 * the earlier steps found is kept. The help text decides compatibility by the option names it
 * contains, and the listing text becomes a set of provider/model slugs. FakePi scripts the three
 * answers, while the last two tests call the text parsers directly.
 */
#include "harness/pi_probe.hpp"

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"

namespace kivo::harness::probe {
namespace {

using test::FakePrograms;
using test::ScopedEnv;

using Texts = std::vector<std::string>;
using Slugs = std::set<std::string>;

// --fork appears just in the description of --session, which is enough because the help is
// searched for substrings and not parsed as a list of options.
constexpr const char* k_full_help = R"(Usage: pi [options] [prompt]
  --mode <text|json|rpc>      Output mode
  --model <id>                Model to use
  --append-system-prompt <t>  Extra system prompt
  --session <path>            Session file; --fork copies it
  --session-dir <dir>         Where sessions live
  --no-extensions --no-skills --no-context-files --no-prompt-templates
  -e, --extension <path>      Load an extension
)";

// The order counts, since vectors are compared. Where an option has two accepted spellings, one is
// reported: the help above names both -e and --extension, but only -e is listed.
const Texts k_all_tokens = {"--mode",          "rpc",         "--model",          "--append-system-prompt",
                            "--session",       "--fork",      "--session-dir",    "--no-extensions",
                            "--no-skills",     "--no-context-files", "--no-prompt-templates", "-e"};

// Table rows and slash lines are mixed on purpose, and gpt-5 occurs in both forms with different
// case. Four entries therefore give three slugs.
constexpr const char* k_boxed_listing = R"(Available models:
┌───────────┬─────────────────┬─────────┐
│ Provider  │ Model           │ Context │
├───────────┼─────────────────┼─────────┤
│ anthropic │ claude-sonnet-4 │ 200k    │
│ OpenAI    │ gpt-5           │ 400k    │
└───────────┴─────────────────┴─────────┘

openai/gpt-5
Google/gemini-2.5-pro
)";

// A stand-in `pi` whose three answers come from files the test writes, and
// whose steps fail when told to.
struct FakePi {
  FakePrograms fakes;

  // The default version output starts with blank lines and pads the real one, so the full probe
  // also checks that the first non-empty line is taken and trimmed. An empty help or list step
  // means that the answer is read from its file.
  explicit FakePi(const std::string& version_step = "printf '\\n  \\n  pi 1.4.2  \\nbuild 7\\n'",
                  const std::string& help_step = "", const std::string& list_step = "") {
    std::string dir = fakes.dir().string();
    // The script branches on its first argument, and the exit code of the chosen step becomes that
    // of the program. A step such as "exit 3" thus fails one run and leaves the others alone.
    fakes.add("pi", "case \"$1\" in\n--version) " + version_step + " ;;\n--help) " +
                        (help_step.empty() ? "cat '" + dir + "/help.txt'" : help_step) + " ;;\n--list-models) " +
                        (list_step.empty() ? "cat '" + dir + "/models.txt'" : list_step) + " ;;\nesac");
    answer(k_full_help, k_boxed_listing);
  }

  // The script reads both files anew on each run, so a test can change the answers between probes
  // without building another fake.
  void answer(std::string_view help, std::string_view models) {
    test::write_file(fakes.dir() / "help.txt", help);
    test::write_file(fakes.dir() / "models.txt", models);
  }
};

TEST(PiProbeTest, AFullProbe) {
  FakePi pi;
  PiProbeResult result = probe_pi(test::k_ample_limit_secs);
  PiProbeResult expected;
  expected.binary_path = pi.fakes.path("pi").string();
  expected.version = "pi 1.4.2";
  expected.compatible = true;
  expected.model_probe_success = true;
  // The list of missing tokens is left empty in the expected result: each token has to be found
  // for the probe to call the program compatible.
  expected.help_surface_tokens_present = k_all_tokens;
  expected.model_slugs = {"anthropic/claude-sonnet-4", "google/gemini-2.5-pro", "openai/gpt-5"};
  EXPECT_EQ(result, expected);
  EXPECT_TRUE(result.is_success());
  EXPECT_EQ(pi.fakes.calls("pi"), (Texts{"--version", "--help", "--list-models"}));
}

TEST(PiProbeTest, HelpTokensAreFoundBySubstring) {
  struct Case {
    const char* help;
    Texts present;
    Texts missing;
  };
  // A present token is reported in the spelling that was found, a missing one with all its
  // accepted spellings joined by " | ". The session folder thus appears as its variable in the
  // first case and as the joined pair in the last.
  const Case cases[] = {
      // rpc inside another word; the session folder named only by its
      // variable; upper-case options; neither -e nor --extension.
      {"--MODE grpc --model --append-system-prompt --session --fork PI_CODING_AGENT_SESSION_DIR --no-skills "
       "--no-context-files --no-prompt-templates",
       {"--mode", "rpc", "--model", "--append-system-prompt", "--session", "--fork", "PI_CODING_AGENT_SESSION_DIR",
        "--no-skills", "--no-context-files", "--no-prompt-templates"},
       {"--no-extensions", "-e | --extension"}},
      // --no-extensions holds -e; --session is found inside --session-dir.
      {"--no-extensions --session-dir",
       {"--session", "--session-dir", "--no-extensions", "-e"},
       {"--mode", "rpc", "--model", "--append-system-prompt", "--fork", "--no-skills", "--no-context-files",
        "--no-prompt-templates"}},
      {"",
       {},
       {"--mode", "rpc", "--model", "--append-system-prompt", "--session", "--fork",
        "--session-dir | PI_CODING_AGENT_SESSION_DIR", "--no-extensions", "--no-skills", "--no-context-files",
        "--no-prompt-templates", "-e | --extension"}},
  };
  FakePi pi;
  for (const Case& c : cases) {
    pi.answer(c.help, "");
    PiProbeResult result = probe_pi(test::k_ample_limit_secs);
    EXPECT_EQ(result.help_surface_tokens_present, c.present) << c.help;
    EXPECT_EQ(result.help_surface_tokens_missing, c.missing) << c.help;
    // One missing token makes the program incompatible, but that is a finding and not an error:
    // the listing step still runs and succeeds, here with an empty listing.
    EXPECT_FALSE(result.compatible) << c.help;
    EXPECT_TRUE(result.model_probe_success) << c.help;
    EXPECT_EQ(result.error, std::nullopt) << c.help;
  }
}

// Each block ends the life of its fakes and settings before the next begins, so the failures
// cannot influence one another.
TEST(PiProbeTest, EachFailingStepKeepsWhatCameBefore) {
  {
    test::TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    PiProbeResult expected;
    expected.error = "pi binary not found";
    EXPECT_EQ(probe_pi(test::k_ample_limit_secs), expected);
  }
  {
    // The version was printed before the failing exit, yet it is not kept: output counts only if
    // its step succeeds.
    FakePi pi("echo pi 1; exit 2");
    PiProbeResult expected;
    expected.binary_path = pi.fakes.path("pi").string();
    expected.error = "pi --version probe failed: exit code 2";
    EXPECT_EQ(probe_pi(test::k_ample_limit_secs), expected);
  }
  {
    // A blank version line leaves the version unset without stopping the probe, so the error comes
    // from the help step after it.
    FakePi pi("echo ' '", "exit 3");
    PiProbeResult expected;
    expected.binary_path = pi.fakes.path("pi").string();
    expected.error = "pi --help probe failed: exit code 3";
    EXPECT_EQ(probe_pi(test::k_ample_limit_secs), expected);
    // No --list-models call is logged, which shows that the probe stopped at the failing step.
    EXPECT_EQ(pi.fakes.calls("pi"), (Texts{"--version", "--help"}));
  }
  {
    // The slug printed before exit 4 is dropped, while version, compatibility and tokens from the
    // two earlier steps remain.
    FakePi pi("echo pi 2", "", "echo openai/gpt-5; exit 4");
    PiProbeResult expected;
    expected.binary_path = pi.fakes.path("pi").string();
    expected.version = "pi 2";
    expected.compatible = true;
    expected.help_surface_tokens_present = k_all_tokens;
    expected.error = "pi --list-models probe failed: exit code 4";
    PiProbeResult result = probe_pi(test::k_ample_limit_secs);
    EXPECT_EQ(result, expected);
    EXPECT_FALSE(result.is_success());
  }
}

TEST(PiProbeTest, RunPiProbeTakesTheProbeTimeOut) {
  ScopedEnv limit("KIVO_PROBE_TIMEOUT_SECS", "1");
  // Version and help answer at once, so the one-second limit strikes in the listing step and the
  // earlier findings can still be checked.
  FakePi pi("echo pi 3", "", "exec sleep 30");
  PiProbeResult result = run_pi_probe();
  EXPECT_EQ(result.version, "pi 3");
  EXPECT_TRUE(result.compatible);
  EXPECT_FALSE(result.model_probe_success);
  EXPECT_EQ(result.error, "pi --list-models probe failed: timeout");
}

TEST(PiProbeTest, ListingLines) {
  struct Case {
    const char* text;
    Slugs expected;
  };
  // The first two cells form the slug and later ones, such as 200k, are ignored. The provider is
  // put in lower case. A single word is split at its first slash, so OpenRouter/meta/llama-3 keeps
  // meta/llama-3 as the model. Rules, headers and names with an empty side give nothing, and the
  // set merges repeats of the same slug.
  const Case cases[] = {
      {k_boxed_listing, {"anthropic/claude-sonnet-4", "google/gemini-2.5-pro", "openai/gpt-5"}},
      {"| openai | gpt-4o | 128k |\n+--------+--------+\n|--------|--------|\n", {"openai/gpt-4o"}},
      {"anthropic   claude-opus-4   200k\nprovider model\nID NAME\n", {"anthropic/claude-opus-4"}},
      {"\x1b[1mxai\x1b[0m/grok-4\r\n", {"xai/grok-4"}},
      {"OpenRouter/meta/llama-3", {"openrouter/meta/llama-3"}},
      // A table row of two words wins over the slash form.
      {"  OpenAI / gpt-5  ", {"openai//"}},
      {"bad!name/x\nmodel/\n/gpt-5\nAvailable models:\nModels: 3\n", {}},
      {"│ │ │\n═══\n\n   \n", {}},
      {"openai/gpt-5\nopenai/gpt-5\nopenai gpt-5\n", {"openai/gpt-5"}},
      // Header words count only as whole cells.
      {"Provider/openai\n", {"provider/openai"}},
      {"Model: gpt-5\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_pi_model_listing(c.text), c.expected) << c.text;
  }
}

TEST(PiProbeTest, FirstNonEmptyLineAndHeaderWords) {
  // The second line holds blanks and a carriage return and still counts as empty. When no line has
  // text the answer is nullopt, not an empty string.
  EXPECT_EQ(first_nonempty_line("\n  \r\n pi 1.4.2 \nnext"), "pi 1.4.2");
  EXPECT_EQ(first_nonempty_line("a\r\n"), "a");
  EXPECT_EQ(first_nonempty_line(" \n\t\n"), std::nullopt);
  EXPECT_EQ(first_nonempty_line(""), std::nullopt);
  // Words are trimmed and compared without regard to case, but must match as a whole: "model:" and
  // "ids" are no headers.
  for (const char* word : {"id", " Provider ", "MODELS", "model", "name", "providers"}) {
    EXPECT_TRUE(is_model_table_header(word)) << word;
  }
  for (const char* word : {"", "modell", "model:", "ids"}) {
    EXPECT_FALSE(is_model_table_header(word)) << word;
  }
}

}  // namespace
}  // namespace kivo::harness::probe
