/*
 * Checks that a managed root or target leading out of the project stops kivo with exit code 2 and
 * a message naming both paths. Each test rewrites the manifest of one temporary project between
 * runs, so later steps build on what earlier ones left on disk.
 */
#include <gtest/gtest.h>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {


TEST(ProjectContextCli, ManifestSendingTheManagedRootOutsideStopsTheCommand) {
  TempDir dir;
  // The messages contain resolved paths. If the temporary directory is itself reached through a
  // link, an unresolved project path would not match them.
  std::filesystem::path project = std::filesystem::canonical(dir.path()) / "project";
  write_file(project / "kivo.toml", "[settings]\nmanaged_root = \"../outside/.claude\"\n");
  std::filesystem::create_directories(project / "sub");
  // The first path is shown as joined, with its `..`; the second is resolved. For a project
  // `/t/project` that is `/t/project/../outside/.claude` and `/t/outside/.claude`.
  std::string message = (project / "../outside/.claude").string() + " resolves to " +
                        (project.parent_path() / "outside/.claude").string() + " which is outside " + project.string() +
                        ". The managed root may be a symlink. Use --root to override.";

  RunResult text = run_kivo({"--root", project.string(), "sync"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: config error: invalid config: " + message + "\n");
  // This run gives no `--root` and starts in `sub`, so the same message also shows that the
  // project is found from a folder below it.
  RunResult json = run_kivo({"sync", "--json"}, RunOptions{project / "sub", {}, ""});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.out, "{\"error\":{\"code\":\"invalid_config\",\"message\":\"config error: invalid config: " + message +
                          "\"}}\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "outside"));

  // The same manifest with its managed root inside: the command runs.
  write_file(project / "kivo.toml", "[settings]\nmanaged_root = \"claude\"\n");
  RunResult inside = run_kivo({"--root", project.string(), "list"});
  EXPECT_EQ(inside.exit_code, 0) << inside.err;
  EXPECT_EQ(inside.out, "  no managed items\n");
}

TEST(ProjectContextCli, LinkedManagedRootAndBrokenManifests) {
  TempDir dir;
  std::filesystem::path project = std::filesystem::canonical(dir.path()) / "project";
  std::filesystem::create_directories(dir / "elsewhere");
  write_file(project / "kivo.toml", "[settings]\ntargets = [\"codex\", \"agents\"]\n");
  // The link has its place inside the project but leads to a folder beside it, so the check has to
  // go by where it ends.
  std::filesystem::create_directory_symlink(dir / "elsewhere", project / ".agents");
  RunResult linked = run_kivo({"--root", project.string(), "sync"});
  EXPECT_EQ(linked.exit_code, 2);
  EXPECT_EQ(linked.err, "error: config error: invalid config: " + (project / ".agents").string() + " resolves to " +
                            std::filesystem::canonical(dir / "elsewhere").string() + " which is outside " +
                            project.string() + ". The managed root may be a symlink. Use --root to override.\n");

  write_file(project / "kivo.toml", "[dependencies\n");
  RunResult broken = run_kivo({"--root", project.string(), "sync"});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_TRUE(broken.err.starts_with("error: config error: parse error: ")) << broken.err;

  // The local manifest cannot move the checked root.
  write_file(project / "kivo.toml", "");
  // `kivo.toml` is empty by now, so this root outside the project is the only setting left that
  // could be refused.
  write_file(project / "kivo.local.toml", "[settings]\nmanaged_root = \"../elsewhere\"\n");
  RunResult local = run_kivo({"--root", project.string(), "list"});
  EXPECT_EQ(local.exit_code, 0) << local.err;
  EXPECT_EQ(local.out, "  no managed items\n");
}

}  // namespace
}  // namespace kivo::test
