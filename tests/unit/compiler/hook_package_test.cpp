/*
 * Checks how hook.toml manifests under a root's `hooks` directory are found, validated and loaded,
 * down to the exact text of the refusals. load_hook_packages takes the root, a source name and two
 * numbers, which end up in the loaded packages as `depth` and `root_order`; one bad manifest fails
 * the whole load. The last test goes through removed_schema_suggestion, which performs the same
 * load for a dependency. It turns the refusal of the removed schema into advice naming a version
 * and commands, and lets other outcomes through unchanged.
 */
#include "compiler/hooks/hook_package.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "resolve/records.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::compiler::hooks {
namespace {

namespace stdfs = std::filesystem;

// Shared by the direct refusal and the dependency notice, which put different text around it.
// `<target>` is literal here and is not filled in.
constexpr const char* k_removed =
    "uses the removed v0.11.0 hook schema (`events`/`matcher`/`[action]`/`path`); migrate to per-target native "
    "fragment files with `fragment = \"<target>.json\"`";

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty string matches at any position, and the loop
// would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Success is reported as "ok" so that one table can hold accepted and refused manifests side by
// side.
std::string load_error(const stdfs::path& root) {
  auto loaded = load_hook_packages(root, "_self", 0, 0);
  return loaded ? "ok" : loaded.error().message();
}

TEST(HookPackageTest, EveryRefusalCarriesItsFullText) {
  struct Case {
    std::string toml;
    std::string error;  // "{toml}" for the path of the hook.toml
  };
  // `{toml}` stays a token because the temporary directory is not known until a row runs. It does
  // not contain `{}`, so filling in names while the table is built leaves it alone.
  const std::string parse = "config error: invalid config: {toml}: failed to parse: ";
  const std::string invalid = "config error: invalid config: {toml}: ";
  const std::string removed = std::string("config error: invalid config: {toml}: ") + k_removed;
  const std::string single = invalid + "invalid name `{}`: must be a single path component";
  const std::string dots = "target `.claude` has invalid fragment `{}`: must be a relative path without `.` or `..`";
  // A missing `targets` is a parse error with a position, while an empty one parses and is refused
  // afterwards without one. Type errors point at the value: "order = " takes eight characters, so
  // its value starts in column 9. The limits are tried on both sides: 2147483647 loads and
  // 2147483648 does not, 250 bytes of name load and 251 do not. A NUL in a name is refused as not
  // being a single component, a newline as a control character. A leading `./` is refused, yet
  // `sub/./x.json` loads.
  const Case cases[] = {
      {"targets = {}\n", invalid + "at least one target table is required"},
      {"name = \"x\"\n", parse + "missing field `targets` (line 1, column 1)"},
      {"enabled = true\n[targets.\".claude\"]\n",
       parse + "unknown field `enabled`, expected one of `name`, `visibility`, `targets`, `order` (at `enabled`, line "
               "1, column 1)"},
      {"[targets.\".claude\"]\nenabled = true\n",
       parse + "unknown field `enabled`, expected `fragment` or `unchecked` (at `targets.\".claude\".enabled`, line 2, "
               "column 1)"},
      {"name = \"a\"\nname = \"b\"\n[targets.\".claude\"]\n",
       parse + "Error while parsing key-value pair: cannot redefine existing string 'name' (line 2, column 8)"},
      {"order = 2147483648\n[targets.\".claude\"]\n",
       parse + "invalid value: integer `2147483648`, expected i32 (at `order`, line 1, column 9)"},
      {"order = -2147483649\n[targets.\".claude\"]\n",
       parse + "invalid value: integer `-2147483649`, expected i32 (at `order`, line 1, column 9)"},
      {"order = \"1\"\n[targets.\".claude\"]\n", parse + "invalid type: string \"1\", expected i32 (at `order`, line 1, column 9)"},
      {"[targets]\n\".claude\" = \"x.json\"\n",
       parse + "invalid type: string \"x.json\", expected struct HookTarget (at `targets.\".claude\"`, line 2, column 13)"},
      {"[targets.\".claude\"]\nunchecked = \"yes\"\n",
       parse + "invalid type: string \"yes\", expected a boolean (at `targets.\".claude\".unchecked`, line 2, column 13)"},
      // The removed layout wins over the unknown-key error it would also earn.
      {"events = [\"PreToolUse\"]\nenabled = 1\n[targets.\".claude\"]\n", removed},
      {"[targets.\".claude\"]\npath = \"x.sh\"\n", removed},
      {"[action]\nrun = \"x\"\n[targets.\".claude\"]\n", removed},
      {"[[targets]]\nharness = \"claude\"\n", removed},
      {"name = \"\"\n[targets.\".claude\"]\n", invalid + "invalid name ``: must not be empty"},
      {"name = \"a/b\"\n[targets.\".claude\"]\n", replace_all(single, "{}", "a/b")},
      {"name = 'a\\b'\n[targets.\".claude\"]\n", replace_all(single, "{}", "a\\b")},
      {"name = \".\"\n[targets.\".claude\"]\n", replace_all(single, "{}", ".")},
      {"name = \"..\"\n[targets.\".claude\"]\n", replace_all(single, "{}", "..")},
      {"name = \"C:x\"\n[targets.\".claude\"]\n", replace_all(single, "{}", "C:x")},
      // Names are shown with their control characters escaped.
      {"name = \"a\\u0000b\"\n[targets.\".claude\"]\n", replace_all(single, "{}", "a\\u{0}b")},
      {"name = \"a\\nb\"\n[targets.\".claude\"]\n", invalid + "invalid name `a\\nb`: must not hold control characters"},
      {"name = \"" + std::string(251, 'n') + "\"\n[targets.\".claude\"]\n",
       invalid + "invalid name `" + std::string(251, 'n') + "`: must be at most 250 bytes long"},
      {"name = \"" + std::string(250, 'n') + "\"\n[targets.\".claude\"]\n", "ok"},
      {"[targets.\".claude\"]\nfragment = \"../x.json\"\n", invalid + replace_all(dots, "{}", "../x.json")},
      {"[targets.\".claude\"]\nfragment = \"./x.json\"\n", invalid + replace_all(dots, "{}", "./x.json")},
      {"[targets.\".claude\"]\nfragment = \"/x.json\"\n", invalid + replace_all(dots, "{}", "/x.json")},
      {"[targets.\".claude\"]\nfragment = \"c:x.json\"\n", invalid + replace_all(dots, "{}", "c:x.json")},
      {"[targets.\".claude\"]\nfragment = \"a/../x.json\"\n", invalid + replace_all(dots, "{}", "a/../x.json")},
      {"[targets.\".claude\"]\nfragment = 'sub\\x.json'\n",
       invalid + "target `.claude` has invalid fragment `sub\\x.json`: must use a relative portable path"},
      {"[targets.\".claude\"]\nfragment = \"\"\n",
       invalid + "target `.claude` has invalid fragment ``: must be a non-empty relative path"},
      {"[targets.\".claude\"]\nfragment = \"sub/x.json\"\n", "ok"},
      {"[targets.\".claude\"]\nfragment = \"sub//x.json\"\n", "ok"},
      {"[targets.\".claude\"]\nfragment = \"sub/./x.json\"\n", "ok"},
      {"order = 2147483647\n[targets.\".claude\"]\n", "ok"},
      {"order = -2147483648\n[targets.\".claude\"]\n", "ok"},
  };
  for (const Case& c : cases) {
    // Created anew for each row, so a manifest from one row cannot be picked up by the next.
    test::TempDir tmp;
    stdfs::path toml = tmp / "hooks/fmt/hook.toml";
    test::write_file(toml, c.toml);
    std::string expected = replace_all(c.error, "{toml}", toml.string());
    EXPECT_EQ(load_error(tmp.path()), expected) << c.toml;
  }
}

TEST(HookPackageTest, LoadsDefaultsAndKeepsWhatTheFileSays) {
  test::TempDir tmp;
  // An empty target table is the smallest valid manifest; the name then comes from the directory,
  // and `visibility` and `order` take their defaults.
  test::write_file(tmp / "hooks/fmt/hook.toml", "[targets.\".claude\"]\n");
  // The directory is `lint` but the name is `guard`, to tell the two apart: results are ordered by
  // directory, while `name` follows the file. "Exported" must keep its capital letter.
  test::write_file(tmp / "hooks/lint/hook.toml",
                   "name = \"guard\"\nvisibility = \"Exported\"\norder = -3\n"
                   "[targets.\".pi\"]\nfragment = \"x.ts\"\nunchecked = false\n[targets.\".cursor\"]\n");
  auto loaded = load_hook_packages(tmp.path(), "acme", 2, 5);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  const HookPackage& fmt = (*loaded)[0];
  EXPECT_EQ(fmt.name, "fmt");
  EXPECT_EQ(fmt.visibility, "local");
  EXPECT_EQ(fmt.order, 0);
  EXPECT_EQ(fmt.source, "acme");
  EXPECT_EQ(fmt.dir, tmp / "hooks/fmt");
  EXPECT_EQ(fmt.depth, 2u);
  EXPECT_EQ(fmt.root_order, 5u);
  ASSERT_EQ(fmt.targets.size(), 1u);
  // Equality with an empty HookTarget shows that the default file name is not stored at load time;
  // fragment_path works it out on request.
  EXPECT_EQ(fmt.targets.at(".claude"), HookTarget{});
  EXPECT_EQ(fragment_path(fmt, ".claude"), tmp / "hooks/fmt/claude.json");

  const HookPackage& guard = (*loaded)[1];
  EXPECT_EQ(guard.name, "guard");
  EXPECT_EQ(guard.visibility, "Exported");
  EXPECT_EQ(guard.order, -3);
  ASSERT_EQ(guard.targets.size(), 2u);
  EXPECT_EQ(guard.targets.begin()->first, ".cursor") << "targets by name bytes";
  // An explicit `unchecked = false` has to be kept apart from a missing key, since
  // compile_plugin_fragment refuses the key whatever its value.
  EXPECT_EQ(guard.targets.at(".pi"), (HookTarget{"x.ts", false}));
  EXPECT_EQ(fragment_path(guard, ".pi"), tmp / "hooks/lint/x.ts");
  // More than one leading dot is stripped before ".json" is added.
  EXPECT_EQ(default_fragment_name("..codex"), "codex.json");
}

TEST(HookPackageTest, WalksHookDirectoriesByNameAndStopsAtTheFirstBadOne) {
  test::TempDir tmp;
  // `b` is written before `a`, so a result in creation order would fail the checks below.
  test::write_file(tmp / "hooks/b/hook.toml", "name = \"same\"\n[targets.\".claude\"]\n");
  test::write_file(tmp / "hooks/a/hook.toml", "name = \"same\"\n[targets.\".codex\"]\n");
  test::write_file(tmp / "hooks/.hidden/hook.toml", "[targets.\".claude\"]\n");
  test::write_file(tmp / "hooks/empty/readme.md", "");
  test::TempDir outside;
  test::write_file(outside / "hook.toml", "[targets.\".claude\"]\n");
  stdfs::create_directories(tmp / "hooks/linked");
  // Here the directory is real and just the manifest is a link, so the check must follow the file
  // and not stop at the directory.
  stdfs::create_symlink(outside / "hook.toml", tmp / "hooks/linked/hook.toml");

  auto loaded = load_hook_packages(tmp.path(), "_self", 0, 0);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u) << "hidden, marker-less and linked-out directories are not hooks";
  EXPECT_EQ((*loaded)[0].dir, tmp / "hooks/a");
  EXPECT_EQ((*loaded)[1].dir, tmp / "hooks/b");
  EXPECT_EQ((*loaded)[0].name, (*loaded)[1].name) << "a repeated name is left to the stage";

  // `a` and `b` are still valid and come first, yet the load returns the error and not a partial
  // list.
  test::write_file(tmp / "hooks/c/hook.toml", "targets = {}\n");
  EXPECT_NE(load_error(tmp.path()).find("at least one target table is required"), std::string::npos);

  // A root without a `hooks` directory is a normal case and gives an empty list.
  test::TempDir none;
  auto empty = load_hook_packages(none.path(), "_self", 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(HookPackageTest, UnreadableManifestIsTheGenericIoError) {
  test::TempDir tmp;
  // The byte 0xFF cannot occur in UTF-8, so reading fails before TOML parsing begins. That is why
  // the message has neither the "failed to parse" wording nor the manifest's path.
  test::write_file(tmp / "hooks/fmt/hook.toml", "name = \"\xff\"\n");
  EXPECT_EQ(load_error(tmp.path()),
            "I/O operation failed for <unknown>: " +
                std::make_error_code(std::errc::illegal_byte_sequence).message());
}

// Leaves the tag and the source manifest unset, so that the caller decides where the version in
// the notice comes from.
resolve::ResolvedPackage removed_schema_package(const stdfs::path& root) {
  test::write_file(root / "hooks/fmt/hook.toml", "events = [\"PreToolUse\"]\n");
  resolve::ResolvedPackage package;
  package.name = "acme";
  package.located.package_root = root;
  return package;
}

TEST(HookPackageTest, DependencyNoticeNamesVersionAndCommands) {
  test::TempDir tmp;
  resolve::ResolvedPackage tagged = removed_schema_package(tmp.path());
  // Both leading letters are stripped, which makes the expected version "1.0".
  tagged.resolved.version_tag = "vv1.0";
  // The three packages are copied one from another, losing one source of the version at each step:
  // first the tag, then the manifest, until "unknown" is left. They share one root and so load the
  // same hook.toml.
  resolve::ResolvedPackage from_manifest = tagged;
  from_manifest.resolved.version_tag.reset();
  from_manifest.manifest = config::SourceManifest{};
  from_manifest.manifest->package.version = "2.3.0";
  resolve::ResolvedPackage unknown = from_manifest;
  unknown.manifest.reset();

  auto notice = [](const resolve::ResolvedPackage& package) {
    auto loaded = removed_schema_suggestion(package, "acme", 1, 1);
    return loaded ? "ok" : loaded.error().message();
  };
  // `word` carries its own trailing space, so an empty one leaves no gap before the command.
  auto expected = [](std::string_view version, std::string_view word) {
    return fmt::format(
        "config error: invalid config: source package `acme` version `{}` {}; suggested: `{}kivo upgrade acme "
        "--bump` or `{}kivo remove acme`",
        version, k_removed, word, word);
  };
  {
    // Forced to be absent, because a value inherited from the environment running the tests would
    // put a prefix before both commands.
    test::ScopedEnv managed("HALVORAN_MANAGED", std::nullopt);
    EXPECT_EQ(notice(tagged), expected("1.0", ""));
    EXPECT_EQ(notice(from_manifest), expected("2.3.0", ""));
    EXPECT_EQ(notice(unknown), expected("unknown", ""));
  }
  {
    test::ScopedEnv managed("HALVORAN_MANAGED", "1");
    EXPECT_EQ(notice(tagged), expected("1.0", "halvoran "));
  }

  // Every other outcome passes unchanged.
  test::write_file(tmp / "hooks/fmt/hook.toml", "targets = {}\n");
  // `tagged` still points at the same root, so it sees the rewritten manifest, and the error must
  // match a direct load word for word.
  EXPECT_EQ(notice(tagged), load_error(tmp.path()));
  test::write_file(tmp / "hooks/fmt/hook.toml", "[targets.\".claude\"]\n");
  // The numbers differ from those used above to show that they are handed on to the loaded
  // packages.
  auto loaded = removed_schema_suggestion(tagged, "acme", 3, 4);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].source, "acme");
  EXPECT_EQ((*loaded)[0].depth, 3u);
  EXPECT_EQ((*loaded)[0].root_order, 4u);
}

}  // namespace
}  // namespace kivo::compiler::hooks
