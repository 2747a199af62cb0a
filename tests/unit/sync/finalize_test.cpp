/*
 * Calls `remove_tombstones` with a previous and a new lock built by hand, then compares the
 * returned outputs, the files left on disk and the warnings. An output of the previous lock is
 * removed when no item in the new one records it; one that cannot be removed becomes a warning,
 * and the run carries on. The first test covers files and folders inside a project, the second
 * covers paths that lead outside it.
 */
#include "sync/finalize.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/lock/lock_builders.hpp"

// The tombstones a sync removes from disk once its new lock is built: only
// what no item owns any more, never through a link out of the project.
namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using lock::testing::installed;
using lock::testing::locked;
using types::ItemKind;

std::vector<std::string> codes_and_messages(const Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    out.push_back(d.code + ": " + d.message);
  }
  return out;
}

TEST(FinalizeTombstonesTest, RemovesWhatNoItemOwnsByKindAndKeepsTheRest) {
  test::TempDir dir;
  // Resolved first because the temporary folder may itself be reached through a link, and the
  // warning is later compared with a path built from `root`.
  const stdfs::path root = stdfs::canonical(dir.path());
  test::write_file(root / ".claude/agents/gone.md", "agent\n");
  test::write_file(root / ".claude/skills/gone/SKILL.md", "skill\n");
  test::write_file(root / ".claude/skills/gone/notes.md", "notes\n");
  test::write_file(root / ".claude/agents/owned.md", "still wanted\n");
  test::write_file(root / ".claude/agents/folder.md/inside", "a folder where a file was\n");

  // Items that lost their canonical copy: every harness output is a
  // tombstone unless the new lock records it again.
  lock::LockFile previous;
  // Four outputs, four cases: `gone.md` is deleted, `gone.toml` was never written to disk,
  // `owned.md` is claimed again below, and `folder.md` is a folder although the item is an agent.
  previous.items.insert_or_assign(
      "agent/gone", locked("pkg", ItemKind::Agent, std::nullopt, "s",
                           {installed(".claude", "agents/gone.md", "c"), installed(".codex", "agents/gone.toml", "x"),
                            installed(".claude", "agents/owned.md", "o"),
                            installed(".claude", "agents/folder.md", "f")}));
  previous.items.insert_or_assign("skill/gone",
                                  locked("pkg", ItemKind::Skill, std::nullopt, "s",
                                         {installed(".claude", "skills/gone", "c")}));
  lock::LockFile next;
  // Ownership goes by output and not by item: `agent/gone` is absent here, but its
  // `agents/owned.md` under `.claude` is recorded for another item and so is kept.
  next.items.insert_or_assign("agent/owned", locked("pkg", ItemKind::Agent, std::nullopt, "s",
                                                    {installed(".kivo", "agents/owned.md", "k"),
                                                     installed(".claude", "agents/owned.md", "o")}));

  Diagnostics diagnostics;
  std::vector<lock::OutputIdentity> removed = remove_tombstones(root, previous, next, diagnostics);
  // A missing file counts as removed; a folder where an agent file was is
  // left with a warning.
  EXPECT_EQ(removed, (std::vector<lock::OutputIdentity>{{".claude", "agents/gone.md"},
                                                        {".codex", "agents/gone.toml"},
                                                        {".claude", "skills/gone"}}));
  // The skill folder goes with both its files, while the emptied `skills/` parent stays.
  EXPECT_EQ(test::tree_of(root / ".claude"),
            (std::vector<std::string>{"agents/", "agents/folder.md/", "agents/folder.md/inside", "agents/owned.md",
                                      "skills/"}));
  std::vector<std::string> lines = codes_and_messages(diagnostics);
  ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("tombstone-remove: could not remove tombstoned output `" +
                                   (root / ".claude/agents/folder.md").string() + "`: "))
      << lines[0];
}

TEST(FinalizeTombstonesTest, ALockLeadingOutOfTheProjectRemovesNothingThere) {
  test::TempDir dir;
  // `canonical` needs an existing path, so it is applied to the temporary folder, and the names
  // not yet created are appended afterwards.
  const stdfs::path root = stdfs::canonical(dir.path()) / "project";
  const stdfs::path outside = stdfs::canonical(dir.path()) / "outside";
  test::write_file(outside / "agents/victim.md", "not kivo's\n");
  stdfs::create_directories(root);
  stdfs::create_directory_symlink(outside, root / ".claude");

  lock::LockFile previous;
  // Both outputs lead to the same file, once through the `.claude` link and once through `..` in
  // the target root. The new lock is empty, so ownership protects neither and the path check has
  // to.
  previous.items.insert_or_assign("agent/victim", locked("pkg", ItemKind::Agent, std::nullopt, "s",
                                                         {installed(".claude", "agents/victim.md", "c"),
                                                          installed("../outside", "agents/victim.md", "c")}));
  Diagnostics diagnostics;
  EXPECT_EQ(remove_tombstones(root, previous, lock::LockFile{}, diagnostics), std::vector<lock::OutputIdentity>{});
  EXPECT_EQ(test::read_file(outside / "agents/victim.md"), "not kivo's\n");
  std::vector<std::string> lines = codes_and_messages(diagnostics);
  ASSERT_EQ(lines.size(), 2U) << ::testing::PrintToString(lines);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("tombstone-remove: could not remove tombstoned output `")) << line;
  }
}

}  // namespace
}  // namespace kivo::sync
