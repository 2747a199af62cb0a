/*
 * Runs parse_cli over argument lists for the real kivo commands and checks what comes back: a Cli
 * holding the typed arguments of one command, or a ParseFailure with a kind, a text and an exit
 * code. The helper parsed unwraps the first and refused the second, and each records a test
 * failure when the other one arrives. The texts are checked as well as the kinds, so rewording a
 * message or a command description means changing these tables too.
 */
#include "cli/parse_cli.hpp"

#include <gtest/gtest.h>

#include "version.hpp"

#include <string>
#include <vector>

namespace kivo::cli {
namespace {

// Puts the program name in front, where parse_cli expects it, so the cases list only what a user
// types. The vector is taken by value because the insert changes it.
std::variant<Cli, ParseFailure> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kivo");
  return parse_cli(args);
}

// For lines that must be accepted. ADD_FAILURE is used because FAIL returns without a value, which
// a function returning Cli cannot do; the test goes on with a default Cli.
Cli parsed(const std::vector<std::string>& args) {
  auto result = parse(args);
  if (auto* failure = std::get_if<ParseFailure>(&result)) {
    ADD_FAILURE() << "refused: " << failure->text;
    return Cli{};
  }
  return std::get<Cli>(result);
}

// For lines that must not give a Cli. Requests for help and for the version belong here too, since
// they come back as a ParseFailure with a kind of their own.
ParseFailure refused(const std::vector<std::string>& args) {
  auto result = parse(args);
  if (!std::holds_alternative<ParseFailure>(result)) {
    ADD_FAILURE() << "accepted";
    return ParseFailure{};
  }
  return std::get<ParseFailure>(result);
}

// Brackets keep empty arguments visible in failure messages: {"--root", "", "sync"} becomes
// "[--root][][sync]".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    out += "[" + arg + "]";
  }
  return out;
}

TEST(ParseCliTest, GlobalOptionsAreAcceptedAtEveryLevel) {
  // Covers a global before, between and after the command words, split over two levels, and in
  // both spellings, "--root /p" and "--root=/p".
  const std::vector<std::vector<std::string>> cases = {
      {"--root", "/p", "--json", "sync"},
      {"sync", "--root", "/p", "--json"},
      {"--json", "sync", "--root=/p"},
      {"--json", "cache", "clean", "--root", "/p"},
      {"cache", "--root", "/p", "clean", "--json"},
      {"build", "launch-bundle", "--json", "--root", "/p"},
      {"models", "list", "--root=/p", "--json"},
  };
  for (const auto& args : cases) {
    Cli cli = parsed(args);
    EXPECT_EQ(cli.root, std::filesystem::path("/p")) << joined(args);
    EXPECT_TRUE(cli.json) << joined(args);
  }
  Cli bare = parsed({"sync"});
  // An absent --root leaves the field empty instead of filling in a path, so later code can tell
  // that none was given.
  EXPECT_FALSE(bare.root);
  EXPECT_FALSE(bare.json);
}

TEST(ParseCliTest, GlobalGivenOnTwoLevelsTakesTheLastButNotTwiceOnOne) {
  // A level is the stretch of the line that belongs to one command word. The deepest level that
  // gives the option wins: with /a, /b and /c on three levels the result is /c.
  EXPECT_EQ(parsed({"--root", "/a", "sync", "--root", "/b"}).root, std::filesystem::path("/b"));
  EXPECT_EQ(parsed({"--root", "/a", "cache", "--root", "/b", "info", "--root", "/c"}).root,
            std::filesystem::path("/c"));
  // Within one level a repeat is an error, even for a flag whose second mention would change
  // nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--json", "--json", "sync"},
                                                                {"sync", "--json", "--json"},
                                                                {"sync", "--root", "/a", "--root", "/b"}}) {
    EXPECT_EQ(refused(args).kind, ParseFailure::Kind::Usage) << joined(args);
  }
}

TEST(ParseCliTest, HelpVersionAndUsageErrorsAreTold) {
  struct Case {
    std::vector<std::string> args;
    ParseFailure::Kind kind;
    std::string contains;
  };
  // Command words must match in full and in case, so "val" is not taken for validate nor "Sync"
  // for sync. The version is known only at the top level, which makes "sync --version" an error.
  // KIVO_VERSION_TEXT has to be a string literal, because it is joined to its neighbours at
  // compile time.
  const std::vector<Case> cases = {
      {{}, ParseFailure::Kind::Usage, "Usage: kivo [OPTIONS] SUBCOMMAND"},
      {{"--version"}, ParseFailure::Kind::Version, "kivo " KIVO_VERSION_TEXT "\n"},
      {{"-V"}, ParseFailure::Kind::Version, "kivo " KIVO_VERSION_TEXT "\n"},
      {{"--help"}, ParseFailure::Kind::Help, "Agent package manager"},
      {{"sync", "--help"}, ParseFailure::Kind::Help, "Usage: kivo sync [OPTIONS]"},
      {{"remove", "-h"}, ParseFailure::Kind::Help, "Usage: kivo remove [OPTIONS] <SOURCE>"},
      {{"help", "rename"}, ParseFailure::Kind::Help, "Usage: kivo rename [OPTIONS] <FROM> <TO>"},
      {{"help", "cache", "clean"}, ParseFailure::Kind::Help, "Usage: kivo cache clean [OPTIONS]"},
      {{"help", "nosuch"}, ParseFailure::Kind::Usage, "the subcommand 'nosuch' wasn't recognized"},
      {{"sync", "--version"}, ParseFailure::Kind::Usage, "--version"},
      {{"--json"}, ParseFailure::Kind::Usage, "a subcommand is required but one was not provided"},
      {{"val"}, ParseFailure::Kind::Usage, "val"},
      {{"Sync"}, ParseFailure::Kind::Usage, "Sync"},
      {{"--root", "", "sync"}, ParseFailure::Kind::Usage, "--root"},
      {{"--root=", "sync"}, ParseFailure::Kind::Usage, "--root"},
      {{"sync", "--bogus"}, ParseFailure::Kind::Usage, "--bogus"},
  };
  for (const Case& c : cases) {
    ParseFailure failure = refused(c.args);
    EXPECT_EQ(failure.kind, c.kind) << joined(c.args) << "\n" << failure.text;
    EXPECT_NE(failure.text.find(c.contains), std::string::npos) << joined(c.args) << "\n" << failure.text;
    // Asking for help or the version is a success to the shell, and only a usage error ends with
    // 2.
    EXPECT_EQ(failure.exit_code(), c.kind == ParseFailure::Kind::Usage ? 2 : 0);
  }
}

TEST(ParseCliTest, UsageErrorsCarryTheUsageLineAndThePointerToHelp) {
  ParseFailure failure = refused({"sync", "--bogus"});
  // rfind with position 0 can match only at the start, so this tests a prefix without searching
  // the rest of the text.
  EXPECT_EQ(failure.text.rfind("error: ", 0), 0u) << failure.text;
  EXPECT_NE(failure.text.find("\nUsage: kivo sync [OPTIONS]\n"), std::string::npos) << failure.text;
  EXPECT_NE(failure.text.find("--help"), std::string::npos) << failure.text;
  // All leftover words are gathered into one message. The --json between them is taken as the
  // global flag and does not split the list.
  EXPECT_EQ(refused({"sync", "a", "--json", "b"}).text.rfind("error: The following arguments were not expected: a b\n", 0),
            0u);
}

// "--name=": an empty value for an option, a value a flag cannot take
// (whatever follows the sign), and an unknown argument quoted as typed.
TEST(ParseCliTest, TrailingEqualsSignIsReadByWhatTheNameIs) {
  // The sign ends the option with an empty value, so "y" is not pulled in as the subpath and
  // becomes the second source, as the next check shows.
  EXPECT_EQ(std::get<args::AddArgs>(parsed({"add", "x", "--subpath=", "y"}).command.value).subpath, "");
  EXPECT_EQ(std::get<args::AddArgs>(parsed({"add", "x", "--subpath=", "y"}).command.value).sources,
            (std::vector<std::string>{"x", "y"}));
  // Three outcomes after the sign. A flag refuses any value, even one that looks like another
  // flag. An option for a path refuses the empty one. A name that sync does not know is quoted
  // back with its sign.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"sync", "--force="}, "error: unexpected value for '--force': a flag takes no value\n"},
      {{"sync", "--force=kivo-flag-given"}, "error: unexpected value for '--force': a flag takes no value\n"},
      {{"sync", "--diff=--force"}, "error: unexpected value for '--diff': a flag takes no value\n"},
      {{"--json=", "sync"}, "error: unexpected value for '--json': a flag takes no value\n"},
      {{"skills", "list", "--model-invocable="},
       "error: unexpected value for '--model-invocable': a flag takes no value\n"},
      {{"sync", "--root="}, "error: --root: an empty value is not a path\n"},
      {{"sync", "--include="}, "error: The following argument was not expected: --include=\n"},
  };
  for (const auto& [args, first_line] : cases) {
    ParseFailure failure = refused(args);
    EXPECT_EQ(failure.kind, ParseFailure::Kind::Usage) << joined(args);
    // Compares the first line only, newline included, since usage errors go on with the usage line
    // and the pointer to help.
    EXPECT_EQ(failure.text.substr(0, failure.text.find('\n') + 1), first_line) << joined(args);
  }
}

TEST(ParseCliTest, HelpListsTheCommandsInOrderWithTheirAboutTexts) {
  // The order matters: the loop below finds each command after the one before it. A new command in
  // the middle of this list must stand at the same place in the help.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"init", "Initialize project-level kivo.toml and .kivo/ compiled store"},
      {"add", "Add a dependency (git URL, GitHub shorthand, or local path)"},
      {"adopt", "Adopt an unmanaged target item into `.kivo-src/`, then sync"},
      {"remove", "Remove a dependency"},
      {"sync", "Sync: resolve + install (make reality match config)"},
      {"upgrade", "Upgrade dependencies to newest compatible versions"},
      {"outdated", "Show available updates without applying"},
      {"version", "Bump package version in kivo.toml, commit, and tag"},
      {"list", "List managed items with status"},
      {"why", "Explain why an item is installed"},
      {"rename", "Rename a managed item"},
      {"resolve", "Mark conflicts as resolved"},
      {"override", "Set a local dev override for a source"},
      {"link", "Add a managed target directory (e.g. .claude)"},
      {"unlink", "Remove a managed target directory"},
      {"validate", "Dry-run the compiler pipeline and report diagnostics without writing"},
      {"export", "Export the compile plan as JSON (dry-run, no writes)"},
      {"check", "Validate a source package before publishing (structure, frontmatter, deps)"},
      {"doctor", "Diagnose problems in an installed kivo project (config, lock, files, targets)"},
      {"repair", "Rebuild state from lock + sources"},
      {"cache", "Manage the global source cache"},
      {"models", "Manage aliases and the last-known-good catalog (24h refresh-after by default)"},
      {"build", "Build derived artifacts from static project state"},
      {"agents", "List and inspect agents"},
      {"skills", "List and inspect skills"},
      {"help", "Print this message or the help of the given subcommand(s)"},
  };
  std::string help = refused({"--help"}).text;
  std::size_t at = 0;
  for (const auto& [name, about] : commands) {
    // The newline, the two spaces and the space after the name tie the match to the start of a
    // command line, so a name that merely occurs in another command's description is not found.
    std::size_t line = help.find("\n  " + name + " ", at);
    // Fatal, because the lines below would otherwise work with npos as a position.
    ASSERT_NE(line, std::string::npos) << name << "\n" << help;
    std::size_t end = help.find('\n', line + 1);
    EXPECT_NE(help.substr(line, end - line).find(about), std::string::npos) << name;
    // Stops on the newline itself, not after it, because the next search pattern begins with that
    // newline. One character further and the command on the very next line would be missed.
    at = end;
  }
  EXPECT_NE(help.find("--root <ROOT>"), std::string::npos);
  EXPECT_NE(help.find("Path to project root containing kivo.toml (default: auto-detect)"), std::string::npos);
  EXPECT_NE(help.find("Output in JSON format"), std::string::npos);
}

TEST(ParseCliTest, SyncFlagsReadBackByField) {
  args::SyncArgs none = std::get<args::SyncArgs>(parsed({"sync"}).command.value);
  EXPECT_FALSE(none.force || none.diff || none.frozen || none.refresh_models || none.no_refresh_models ||
               none.no_upgrade_hint || none.verbose || none.ignore_requires_kivo || none.ignore_requires_halvoran);

  // Mixes four flags with the global --json, then checks that the other five stay off, so a flag
  // stored in the wrong field would show.
  args::SyncArgs four =
      std::get<args::SyncArgs>(parsed({"sync", "--diff", "--force", "--json", "--frozen", "--verbose"}).command.value);
  EXPECT_TRUE(four.force && four.diff && four.frozen && four.verbose);
  EXPECT_FALSE(four.refresh_models || four.no_refresh_models || four.no_upgrade_hint || four.ignore_requires_kivo ||
               four.ignore_requires_halvoran);

  // Pairs each flag's spelling with a pointer to the member it must set, so one loop can check
  // them all.
  const std::vector<std::pair<std::string, bool args::SyncArgs::*>> flags = {
      {"--force", &args::SyncArgs::force},
      {"--diff", &args::SyncArgs::diff},
      {"--frozen", &args::SyncArgs::frozen},
      {"--refresh-models", &args::SyncArgs::refresh_models},
      {"--no-refresh-models", &args::SyncArgs::no_refresh_models},
      {"--no-upgrade-hint", &args::SyncArgs::no_upgrade_hint},
      {"--verbose", &args::SyncArgs::verbose},
      {"--ignore-requires-kivo", &args::SyncArgs::ignore_requires_kivo},
      {"--ignore-requires-halvoran", &args::SyncArgs::ignore_requires_halvoran},
  };
  for (const auto& [flag, field] : flags) {
    args::SyncArgs one = std::get<args::SyncArgs>(parsed({"sync", flag}).command.value);
    EXPECT_TRUE(one.*field) << flag;
    EXPECT_EQ(refused({"sync", flag, flag}).kind, ParseFailure::Kind::Usage) << flag;
    // Even "=false" is refused: a flag is turned off by leaving it out.
    EXPECT_EQ(refused({"sync", flag + "=false"}).kind, ParseFailure::Kind::Usage) << flag;
  }
}

TEST(ParseCliTest, SyncRefreshFlagsConflictInEitherOrder) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"sync", "--refresh-models", "--no-refresh-models"},
                                                                {"sync", "--no-refresh-models", "--refresh-models"}}) {
    ParseFailure failure = refused(args);
    EXPECT_EQ(failure.kind, ParseFailure::Kind::Usage);
    // The longer name cannot satisfy this search by accident, since in "--no-refresh-models" the
    // word refresh has only one hyphen before it. Both names must really be in the message.
    EXPECT_NE(failure.text.find("--refresh-models"), std::string::npos) << failure.text;
    EXPECT_NE(failure.text.find("--no-refresh-models"), std::string::npos) << failure.text;
  }
  // --frozen conflicts with neither --no-refresh-models nor --diff.
  args::SyncArgs frozen =
      std::get<args::SyncArgs>(parsed({"sync", "--frozen", "--no-refresh-models", "--diff"}).command.value);
  EXPECT_TRUE(frozen.frozen && frozen.no_refresh_models && frozen.diff);
}

TEST(ParseCliTest, ResolveRemoveAndRenameReadTheirValues) {
  // The file is optional, and leaving it out is different from giving an empty one, which is
  // refused in the next test.
  EXPECT_FALSE(std::get<args::ResolveArgs>(parsed({"resolve"}).command.value).file);
  EXPECT_EQ(std::get<args::ResolveArgs>(parsed({"resolve", "agents/a.md"}).command.value).file,
            std::filesystem::path("agents/a.md"));
  EXPECT_EQ(std::get<args::RemoveArgs>(parsed({"remove", "tools"}).command.value).source, "tools");
  // An empty source passes the parser because it is text; only paths refuse the empty value here.
  EXPECT_EQ(std::get<args::RemoveArgs>(parsed({"remove", ""}).command.value).source, "");
  // A command word in a value's place is the value.
  EXPECT_EQ(std::get<args::RemoveArgs>(parsed({"remove", "sync"}).command.value).source, "sync");
  args::RenameArgs rename = std::get<args::RenameArgs>(parsed({"rename", "agents/a.md", "agents/b.md"}).command.value);
  EXPECT_EQ(rename.from, "agents/a.md");
  EXPECT_EQ(rename.to, "agents/b.md");
  // A path is any bytes; text must be UTF-8.
  EXPECT_EQ(std::get<args::ResolveArgs>(parsed({"resolve", "a\xff.md"}).command.value).file,
            std::filesystem::path("a\xff.md"));
}

TEST(ParseCliTest, ResolveRemoveAndRenameRefuseBadValues) {
  // Four reasons for refusal: an empty path, more values than the command takes, text that is not
  // UTF-8 and an unknown option. "\xc3" opens a two-byte sequence that never ends, so it is as
  // invalid as the lone "\xff".
  const std::vector<std::vector<std::string>> cases = {
      {"resolve", ""}, {"resolve", "a", "b"}, {"remove", "a", "b"}, {"remove", "\xff"},
      {"rename", "a", "b", "c"}, {"rename", "a", "\xc3"}, {"remove", "--bogus", "a"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(refused(args).kind, ParseFailure::Kind::Usage) << joined(args);
  }
}

TEST(ParseCliTest, MissingRequiredValuesAreAllNamed) {
  // The missing names follow this line one by one in the order they are declared. "rename a" has
  // filled FROM, so only TO is named, while a bare rename lists both in a single message.
  const std::string lead = "error: the following required arguments were not provided:";
  std::string remove = refused({"remove"}).text;
  EXPECT_EQ(remove.rfind(lead + "\n  <SOURCE>\n", 0), 0u) << remove;
  std::string one = refused({"rename", "a"}).text;
  EXPECT_EQ(one.rfind(lead + "\n  <TO>\n", 0), 0u) << one;
  std::string both = refused({"rename"}).text;
  EXPECT_EQ(both.rfind(lead + "\n  <FROM>\n  <TO>\n", 0), 0u) << both;
}

TEST(ParseCliTest, CacheTakesExactlyOneSubcommand) {
  EXPECT_EQ(std::get<args::CacheArgs>(parsed({"cache", "clean"}).command.value).command, args::CacheCommand::Clean);
  EXPECT_EQ(std::get<args::CacheArgs>(parsed({"cache", "info"}).command.value).command, args::CacheCommand::Info);
  // Unlike `models` and `build`, a bare `cache` gets the parser's error,
  // not its help.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"cache"}, {"cache", "--json"}}) {
    // The second case shows that a global option does not stand in for the missing command word.
    ParseFailure missing = refused(args);
    EXPECT_EQ(missing.kind, ParseFailure::Kind::Usage);
    EXPECT_EQ(missing.text.rfind("error: a subcommand is required but one was not provided\n", 0), 0u) << missing.text;
  }
  // After one subcommand a second word is a leftover argument, not another command to run.
  EXPECT_EQ(refused({"cache", "clean", "info"}).kind, ParseFailure::Kind::Usage);
  EXPECT_EQ(refused({"cache", "wipe"}).kind, ParseFailure::Kind::Usage);
}

TEST(ParseCliTest, ModelsWorkersParseButStayOutOfHelp) {
  // A bare `models` is refused with its help as the text, so the listing can be checked without
  // asking for --help.
  std::string help = refused({"models"}).text;
  for (const char* word : {"refresh", "list", "aliases", "catalog", "resolve", "prompting", "alias"}) {
    // The space after the word keeps "alias" from being satisfied by the "aliases" line.
    EXPECT_NE(help.find(std::string("\n  ") + word + " "), std::string::npos) << word;
  }
  EXPECT_EQ(help.find("__refresh"), std::string::npos) << help;
  // Hidden from the listing, the two commands with leading underscores must still parse in full,
  // each into its own alternative of the models command.
  auto worker = std::get<args::ModelsArgs>(parsed({"models", "__refresh-catalog", "--kivo-dir", "/p/.kivo",
                                                   "--refresh-after-hours", "24", "--expected-revision", "1",
                                                   "--claim-token", "t"})
                                               .command.value);
  EXPECT_TRUE(std::holds_alternative<args::ModelsCommand::RefreshCatalog>(worker.command.value));
  auto probe = std::get<args::ModelsArgs>(parsed({"models", "__refresh-probe", "--target", "pi"}).command.value);
  EXPECT_TRUE(std::holds_alternative<args::ModelsCommand::RefreshProbe>(probe.command.value));
  // Hiding a command takes it out of the parent's list only; it still answers --help itself.
  EXPECT_EQ(refused({"models", "__refresh-catalog", "--help"}).kind, ParseFailure::Kind::Help);
}

TEST(ParseCliTest, BuildNeedsItsSubcommand) {
  ParseFailure bare = refused({"build"});
  EXPECT_EQ(bare.kind, ParseFailure::Kind::Usage);
  EXPECT_NE(bare.text.find("launch-bundle"), std::string::npos);
  // The agent may be left out, which leaves the field empty and is not an error.
  auto adhoc = std::get<args::BuildArgs>(parsed({"build", "launch-bundle"}).command.value);
  EXPECT_FALSE(std::get<args::BuildCommand::LaunchBundle>(adhoc.command.value).args.agent);
  auto named = std::get<args::BuildArgs>(parsed({"build", "launch-bundle", "--agent", "coder"}).command.value);
  EXPECT_EQ(std::get<args::BuildCommand::LaunchBundle>(named.command.value).args.agent, "coder");
}

}  // namespace
}  // namespace kivo::cli
