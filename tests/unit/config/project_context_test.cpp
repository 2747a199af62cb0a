/*
 * Checks how a project root and its managed root become a ProjectContext, and which managed roots
 * and targets are refused because they lead out of the project. The tests build small trees of
 * directories, links and manifests in a TempDir. They then call project_context_for_root, which
 * finds the managed root through kivo.toml, or build_project_context, which is handed one
 * directly. Many refusals are compared with the whole message, so the expected paths are
 * canonicalised first and have to match the spelling the code prints.
 */
#include "config/project_context.hpp"

#include <gtest/gtest.h>

#include "config/managed_root.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::config {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

std::string outside(const std::filesystem::path& given, const std::filesystem::path& resolved,
                    const std::filesystem::path& root) {
  return "config error: invalid config: " + given.string() + " resolves to " + resolved.string() +
         " which is outside " + root.string() + ". The managed root may be a symlink. Use --root to override.";
}

// The root is passed through a link, and the context must hold the directory behind it, so that
// later path comparisons start from one spelling.
TEST(ProjectContextTest, RootIsCanonicalAndTheFlagComesFromTheEnvironment) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  {
    ScopedEnv env("HALVORAN_MANAGED", "1");
    Result<ProjectContext> context = project_context_for_root(dir / "link");
    // GoogleTest evaluates the streamed text only when the assertion fails, so error() is not
    // called on a successful result. ASSERT also leaves the test here, which keeps the
    // dereferences below from running on an error.
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->project_root, std::filesystem::canonical(dir / "real"));
    EXPECT_TRUE(context->halvoran_managed);
  }
  // Only the exact text "1" turns the flag on. Values that look close, such as "01", "true" or a 1
  // with a space beside it, count as off.
  for (const char* value : {"yes", "01", "1 ", " 1", "true", ""}) {
    ScopedEnv env("HALVORAN_MANAGED", value);
    EXPECT_FALSE(project_context_for_root(dir / "real")->halvoran_managed) << '"' << value << '"';
  }
  // Takes the variable away altogether, so the default is tested even if the shell running the
  // tests has it set.
  ScopedEnv unset("HALVORAN_MANAGED", std::nullopt);
  EXPECT_FALSE(project_context_for_root(dir / "real")->halvoran_managed);
}

TEST(ProjectContextTest, ManagedRootLinkedOutsideIsRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  std::filesystem::create_directories(dir / "elsewhere");
  // With no kivo.toml the managed root is .kivo, so linking that one name is enough to send it out
  // of the project.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "project" / ".kivo");
  Result<ProjectContext> context = project_context_for_root(dir / "project");
  ASSERT_FALSE(context);
  // The message spells both the managed root and the project with the canonical root, so the
  // expectation has to be built from that and not from dir.
  std::filesystem::path root = std::filesystem::canonical(dir / "project");
  EXPECT_EQ(context.error().message(), outside(root / ".kivo", std::filesystem::canonical(dir / "elsewhere"), root));
}

TEST(ProjectContextTest, MissingManagedRootUnderARelativeRootIsInside) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  // The path is relative to the current working directory. The check must bring the root and the
  // missing .kivo to the same form before comparing them; a canonical root set against a relative
  // managed path would look like an escape.
  std::filesystem::path relative = std::filesystem::relative(dir / "project");
  Result<ProjectContext> context = build_project_context(relative, relative / ".kivo");
  ASSERT_TRUE(context) << context.error().message();
  EXPECT_EQ(context->project_root, std::filesystem::canonical(dir / "project"));
  // A root that does not exist is kept as given.
  Result<ProjectContext> absent = build_project_context(dir / "nope", dir / "nope" / ".kivo");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(absent->project_root, dir / "nope");
}

// The check holds for managed roots that do not exist yet: ".." is applied
// and links are followed wherever they stand in the path.
TEST(ProjectContextTest, ContainmentOfPathsThatDoNotExistYet) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project/real");
  std::filesystem::create_directories(dir / "outside/deep");
  // The link ends two levels down on purpose. Following it and then applying ".." gives outside,
  // whereas cancelling "away/.." as text would give project and hide the escape.
  std::filesystem::create_directory_symlink(dir / "outside/deep", dir / "project/away");
  std::filesystem::create_symlink(dir / "outside/not-yet", dir / "project/dangling");
  // A relative link target is read from the directory that holds the link, so this one means
  // project/../outside/rel, which does not exist.
  std::filesystem::create_symlink("../outside/rel", dir / "project/relative-link");
  std::filesystem::create_directory_symlink("real", dir / "project/inside-link");
  std::filesystem::path root = std::filesystem::canonical(dir / "project");
  std::filesystem::path out = std::filesystem::canonical(dir / "outside");

  struct Case {
    std::string managed;                            // under the project root as given
    std::optional<std::filesystem::path> resolved;  // none: accepted
  };
  // Only the final place decides: "../project/.kivo" leaves the root, comes back and is accepted.
  // In "new/../../outside" the first ".." cancels the missing "new", the second climbs to the
  // parent of the project, and the result is the outside directory.
  const Case cases[] = {
      {".kivo", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"real/../real/./new/sub", std::nullopt},
      {"new/../other", std::nullopt},
      {"inside-link/new", std::nullopt},
      {"../project/.kivo", std::nullopt},
      {"../outside/.claude", out / ".claude"},
      {"new/../../outside", out},
      {"..", root.parent_path()},
      {"away", out / "deep"},
      {"away/new/child", out / "deep/new/child"},
      // Through the link, ".." climbs from where the link points.
      {"away/../x", out / "x"},
      {"new/../away/x", out / "deep/x"},
      {"dangling", out / "not-yet"},
      {"dangling/sub", out / "not-yet/sub"},
      {"relative-link/x", out / "rel/x"},
  };
  for (const Case& c : cases) {
    std::filesystem::path managed = root / c.managed;
    Result<ProjectContext> context = build_project_context(root, managed);
    if (!c.resolved) {
      EXPECT_TRUE(context) << c.managed << ": " << context.error().message();
      continue;
    }
    // A refusal that does not happen ends the whole test, so the cases after it are not run;
    // without that, error() below would be called on a success.
    ASSERT_FALSE(context) << c.managed;
    EXPECT_EQ(context.error().message(), outside(managed, *c.resolved, root)) << c.managed;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "outside/.claude")) << "nothing is created";
}

// a and b point at each other, so a/x can never be resolved to a real location. The call has to
// give up following the links, return, and accept the path instead of reporting an error.
TEST(ProjectContextTest, LinkLoopsAreNotFollowedForever) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  std::filesystem::create_symlink("b", dir / "project/a");
  std::filesystem::create_symlink("a", dir / "project/b");
  std::filesystem::path root = std::filesystem::canonical(dir / "project");
  EXPECT_TRUE(build_project_context(root, root / "a/x"));
}

TEST(ProjectContextTest, ManagedRootComesFromTheProjectManifest) {
  struct Case {
    const char* manifest;  // none: no kivo.toml
    std::string managed;
  };
  // In these cases a managed_root key together with a non-empty targets list selects the first
  // target, and the value "x" itself is not used. Without managed_root, .agents is taken if it is
  // listed, otherwise .kivo. With managed_root alone, its own value is used. A plain name gains a
  // leading dot and loses a trailing slash, so "tools/" becomes .tools, while "out/dir" has an
  // inner slash and stays as written.
  const Case cases[] = {
      {nullptr, ".kivo"},
      {"", ".kivo"},
      {"[settings]\ntargets = [\".claude\", \".codex\"]\nmanaged_root = \"x\"\n", ".claude"},
      {"[settings]\ntargets = [\"codex\", \"claude\"]\nmanaged_root = \"x\"\n", ".codex"},
      {"[settings]\nmanaged_root = \"tools/\"\n", ".tools"},
      {"[settings]\nmanaged_root = \"out/dir\"\n", "out/dir"},
      {"[settings]\ntargets = [\".codex\", \".agents\"]\n", ".agents"},
      {"[settings]\ntargets = [\".codex\", \"agents\"]\n", ".agents"},
      {"[settings]\ntargets = [\".codex\"]\n", ".kivo"},
      // An empty list leaves nothing to take: `.agents` is not listed either.
      {"[settings]\ntargets = []\nmanaged_root = \".agents\"\n", ".kivo"},
      {"[settings]\nmanaged_root = \".agents\"\n", ".agents"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the kivo.toml of one case from being read by the next,
    // which matters for the case that writes none.
    TempDir dir;
    if (c.manifest != nullptr) {
      write_file(dir / "kivo.toml", c.manifest);
    }
    // The local manifest is not read for this check.
    write_file(dir / "kivo.local.toml", "[settings]\nmanaged_root = \"../elsewhere\"\ntargets = [\"../x\"]\n");
    Result<std::filesystem::path> managed = managed_root_dir(dir.path());
    ASSERT_TRUE(managed) << managed.error().message();
    EXPECT_EQ(*managed, dir.path() / c.managed) << (c.manifest ? c.manifest : "(none)");
    // The local manifest above names a managed root and a target outside the project, so this
    // would fail if either were taken into account.
    EXPECT_TRUE(project_context_for_root(dir.path())) << (c.manifest ? c.manifest : "(none)");
  }
}

TEST(ProjectContextTest, ManifestErrorsStopTheContext) {
  TempDir dir;
  // The table header is not closed, so the text fails in the TOML parser, before any setting is
  // looked at. The later steps put new contents in the same file.
  write_file(dir / "kivo.toml", "[settings\n");
  Result<ProjectContext> broken = project_context_for_root(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("config error: parse error: ")) << broken.error().message();

  // This is valid TOML, so the error comes from reading the settings and not from the parser.
  write_file(dir / "kivo.toml", "[settings]\nmodel_visibility = {}\n");
  Result<ProjectContext> legacy = project_context_for_root(dir.path());
  ASSERT_FALSE(legacy);
  EXPECT_NE(legacy.error().message().find("[settings.model_visibility] was removed"), std::string::npos);

  // A manifest that sends its managed root out of the project.
  std::filesystem::path root = std::filesystem::canonical(dir.path());
  // Because managed_root is present, the first target becomes the managed root. The path is then
  // wrong both as managed root and as target, and the expected text is the managed root message,
  // so that check has to report first.
  write_file(dir / "kivo.toml", "[settings]\ntargets = [\"../outside/.claude\"]\nmanaged_root = \"x\"\n");
  Result<ProjectContext> escaping = project_context_for_root(root);
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error().message(),
            outside(root / "../outside/.claude", root.parent_path() / "outside/.claude", root));
  write_file(dir / "kivo.toml", "[settings]\nmanaged_root = \"/\"\n");
  EXPECT_TRUE(project_context_for_root(root)) << "an empty target is the root itself";
  // An absolute managed root is not moved under the project; it is judged where it stands and
  // refused.
  write_file(dir / "kivo.toml", "[settings]\nmanaged_root = \"/tmp/abs\"\n");
  EXPECT_FALSE(project_context_for_root(root));
}

TEST(ProjectContextTest, EveryProjectTargetMustStayInsideTheProject) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "project/.linked");
  std::filesystem::path root = std::filesystem::canonical(dir / "project");
  std::filesystem::path away = std::filesystem::canonical(dir / "elsewhere");
  struct Case {
    // TOML text of the array, pasted after "targets = " in the manifest.
    const char* targets;
    std::optional<std::filesystem::path> refused_at;
  };
  // Targets are resolved like managed roots. In "x/../../up" the missing x is cancelled and the
  // second ".." climbs out, giving up beside the project. "linked" gains its dot, becomes the
  // .linked link made above and ends in elsewhere.
  const std::vector<Case> cases = {
      {R"([".claude", "codex", "tools/out", "./x/../y"])", std::nullopt},
      {R"(["../outside/.claude"])", root.parent_path() / "outside/.claude"},
      {R"([".claude", "x/../../up"])", root.parent_path() / "up"},
      {R"(["/tmp/abs/target"])", std::filesystem::path("/tmp/abs/target")},
      {R"(["linked"])", away},
  };
  for (const Case& c : cases) {
    write_file(dir / "project/kivo.toml", std::string("[settings]\ntargets = ") + c.targets + "\n");
    Result<ProjectContext> context = project_context_for_root(root);
    if (!c.refused_at) {
      EXPECT_TRUE(context) << c.targets << ": " << context.error().message();
      continue;
    }
    ASSERT_FALSE(context) << c.targets;
    // Compares the part from "resolves to" onwards, so the way the message introduces the target
    // is left open, while the resolved path, the root and the closing reason are fixed.
    EXPECT_NE(context.error().message().find("resolves to " + c.refused_at->string() + " which is outside " +
                                             root.string() + "; harness targets must lie inside the project"),
              std::string::npos)
        << context.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "outside")) << "nothing is created";
}

}  // namespace
}  // namespace kivo::config
