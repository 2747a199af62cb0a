/*
 * Tests the argument records of the maintenance commands: `doctor`, `export`, `repair`, `upgrade`,
 * `version` and `validate`. Each command has a table of accepted lines with the record they must
 * give and a table of refused lines with text the error must contain. A last test checks the help
 * of the four commands that declare arguments. The records are written as positional braces, so
 * reordering the fields of a record changes what these rows mean.
 */
#include "cli/args/maintenance_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

TEST(DoctorExportArgsTest, TakeNothingButTheGlobalOptions) {
  // These records are empty, so the rows show just that the lines parse. Global options work on
  // both sides of the command word: `doctor --json` and `--json export`.
  expect_records<DoctorArgs>({{{"doctor"}, {}}, {{"doctor", "--json", "--root", "/p"}, {}}});
  expect_records<ExportArgs>({{{"export"}, {}}, {{"--json", "export"}, {}}});
  expect_usage_errors({
      {{"doctor", "--strict"}, "--strict"},
      {{"doctor", "x"}, "x"},
      {{"export", "--strict"}, "--strict"},
      {{"export", "plan.json"}, "plan.json"},
  });
}

TEST(RepairArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The first value belongs to `--ignore-requires-kivo` and the second to
  // `--ignore-requires-halvoran`. The row with one option expects {false, true}, which would catch
  // the two being swapped.
  expect_records<RepairArgs>({
      {{"repair"}, {false, false}},
      {{"repair", "--ignore-requires-halvoran"}, {false, true}},
      {{"repair", "--ignore-requires-kivo", "--ignore-requires-halvoran"}, {true, true}},
  });
  expect_usage_errors({
      {{"repair", "x"}, "x"},
      {{"repair", "--ignore-requires-kivo", "--ignore-requires-kivo"}, "--ignore-requires-kivo"},
      {{"repair", "--force"}, "--force"},
  });
}

TEST(UpgradeArgsTest, CommandLinesReadBackIntoTheRecord) {
  // Names come first, then bump, then the other three flags. Names may be mixed with flags and
  // keep their order, so `--verbose a --ignore-requires-kivo b` still collects a and b. A comma
  // does not separate names: `alpha,beta` is a single one.
  expect_records<UpgradeArgs>({
      {{"upgrade"}, {}},
      {{"upgrade", "alpha", "beta", "--bump"}, {{"alpha", "beta"}, true, false, false, false}},
      {{"upgrade", "alpha,beta"}, {{"alpha,beta"}, false, false, false, false}},
      {{"upgrade", "--verbose", "a", "--ignore-requires-kivo", "b", "--ignore-requires-halvoran"},
       {{"a", "b"}, false, true, true, true}},
  });
  // The byte 0xc3 opens a two-byte UTF-8 sequence, and here nothing follows it, so the name is not
  // valid text. Names have to be UTF-8, unlike the PATH of `check`.
  expect_usage_errors({
      {{"upgrade", "--bump", "--bump"}, "--bump"},
      {{"upgrade", "--diff"}, "--diff"},
      {{"upgrade", "\xc3"}, "UTF-8"},
  });
}

TEST(VersionArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The values are bump, push and force. The flags may stand before or after BUMP, as `--force
  // next` shows.
  expect_records<VersionArgs>({
      {{"version", "minor"}, {"minor", false, false}},
      {{"version", "1.4.0", "--push", "--force"}, {"1.4.0", true, true}},
      // Any text is a bump to the grammar.
      {{"version", "MINOR"}, {"MINOR", false, false}},
      {{"version", "--force", "next"}, {"next", false, true}},
  });
  // The bump is a positional word, so `version minor --bump` is refused even though `upgrade` has
  // an option of that spelling.
  expect_usage_errors({
      {{"version"}, "the following required arguments were not provided:\n  <BUMP>"},
      {{"version", "minor", "major"}, "major"},
      {{"version", "minor", "--push", "--push"}, "--push"},
      {{"version", "minor", "--bump"}, "--bump"},
  });
}

TEST(ValidateArgsTest, CommandLinesReadBackIntoTheRecord) {
  expect_records<ValidateArgs>({
      {{"validate"}, {false}},
      {{"validate", "--strict", "--json"}, {true}},
  });
  expect_usage_errors({
      {{"validate", "--strict", "--strict"}, "--strict"},
      {{"validate", "."}, "."},
  });
}

TEST(MaintenanceArgsTest, HelpShowsTheArgumentsInOrderWithTheirTexts) {
  // `[NAMES]...` marks the names as optional and repeatable, which agrees with the bare `upgrade`
  // line being accepted above. `<BUMP>` in the next check is required.
  expect_in_order(help_of({"upgrade", "--help"}),
                  {"Usage: kivo upgrade [OPTIONS] [NAMES]...", "Specific dependencies to upgrade (default: all)",
                   "--bump", "Bump direct dependency version constraints to resolved latest tags", "--verbose",
                   "Show per-item detail for launch-time fields handled by halvoran at spawn", "--ignore-requires-kivo",
                   "--ignore-requires-halvoran"});
  expect_in_order(help_of({"version", "-h"}),
                  {"Usage: kivo version [OPTIONS] <BUMP>", "Version bump: patch, minor, major, or explicit X.Y.Z",
                   "--push", "Push branch and tag to origin after versioning", "--force",
                   "Force version even if package check fails (bypass publish gate)"});
  expect_in_order(help_of({"validate", "-h"}),
                  {"--strict", "Escalate warnings to errors (e.g., missing env vars become errors)"});
  expect_in_order(help_of({"repair", "-h"}),
                  {"--ignore-requires-kivo", "Ignore package `requires-kivo` version constraints",
                   "--ignore-requires-halvoran", "Ignore package `requires-halvoran` version constraints"});
  // BUMP declares no set of values.
  EXPECT_EQ(help_of({"version", "-h"}).find("possible values"), std::string::npos);
}

}  // namespace
}  // namespace kivo::cli::args
