/*
 * Tests how an existing agent file or skill directory is taken over into `.kivo-src`.
 * `classify_item` turns a path into a plan or a refusal without moving anything, `move_item`
 * carries out the move, and `restore_item` brings an item back to its original path.
 * Classification runs on a prepared project tree; the moves work on real temporary directories.
 * What the tests insist on throughout is that existing content is never overwritten and that a
 * refused move leaves the source in place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/adopt.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::cli::adopt {
namespace {

namespace stdfs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Gives the message of an `InvalidRequest` and marks every other error with a prefix. A comparison
// with an expected refusal then fails for the wrong kind of error and still shows what the error
// was.
std::string adopt_refusal(const AppError& error) {
  const auto* refused = error.get_if<AppError::InvalidRequest>();
  return refused != nullptr ? refused->message : "not a refusal: " + error.message();
}

// A project root with a `.claude` target holding one item of each kind
// and the odd things a user may point at.
class AdoptClassify : public ::testing::Test {
 protected:
  // Builds the tree afresh for each test. Most of the odd entries differ from a valid item in one
  // respect only, so a refusal can be traced to that respect.
  void SetUp() override {
    write_file(claude() / "agents/helper.md", "---\nname: helper\n---\nHelp.\n");
    // Differs from `helper.md` only in case, so the tree needs a case-sensitive file system to
    // hold both files.
    write_file(claude() / "agents/HELPER.MD", "upper\n");
    write_file(claude() / "agents/notes.txt", "notes\n");
    write_file(claude() / "helper.md", "outside agents\n");
    write_file(claude() / "skills/review/SKILL.md", "---\nname: review\n---\n");
    // Exists only so that `review/sub/..` can be resolved to a real skill directory.
    stdfs::create_directories(claude() / "skills/review/sub");
    stdfs::create_directories(claude() / "skills/empty");
    // `SKILL.md` is a directory here: a check for the name alone would accept this folder as a
    // skill.
    stdfs::create_directories(claude() / "skills/folder/SKILL.md");
    // Both links lead to items that are valid themselves, so they can be refused only for being
    // links.
    stdfs::create_symlink(claude() / "agents/helper.md", claude() / "agents/linked.md");
    stdfs::create_directory_symlink(claude() / "skills/review", claude() / "skills/linked");
    // A pipe with a proper agent name in the proper place; nothing but its file type gives it
    // away. Opening it for reading would block without a writer, so the type has to be known
    // before the content is touched.
    ASSERT_EQ(::mkfifo((claude() / "agents/pipe.md").c_str(), 0600), 0);
    write_file(claude() / "agents/taken.md", "mine\n");
    write_file(root() / ".kivo-src/agents/taken.md", "already here\n");
    write_file(claude() / "agents/dangling.md", "mine\n");
    stdfs::create_directories(root() / ".kivo-src/agents");
    // The target is never created. `exists` follows links and would report this destination as
    // free, so the check has to look at the link itself.
    stdfs::create_symlink(root() / "nowhere", root() / ".kivo-src/agents/dangling.md");
  }

  stdfs::path root() const { return dir.path(); }
  stdfs::path claude() const { return dir / ".claude"; }

  TempDir dir;
};

// The kind decides the place: agents go to `.kivo-src/agents` with their file name, skills to
// `.kivo-src/skills` under the directory name. The agent's name drops the `.md` ending, while its
// destination keeps it.
TEST_F(AdoptClassify, AgentFilesAndSkillDirectoriesBecomePlans) {
  struct Case {
    std::string rel;
    types::ItemKind kind;
    std::string name;
    std::string dest;
  };
  const std::vector<Case> cases = {
      {".claude/agents/helper.md", types::ItemKind::Agent, "helper", ".kivo-src/agents/helper.md"},
      {".claude/skills/review", types::ItemKind::Skill, "review", ".kivo-src/skills/review"},
      // A trailing separator names the same directory.
      {".claude/skills/review/", types::ItemKind::Skill, "review", ".kivo-src/skills/review"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    stdfs::path item = root() / c.rel;
    // The display text is an arbitrary word, which shows that it is carried into the plan as given
    // and not derived from the path.
    Result<AdoptPlan> plan = classify_item(root(), item, "shown");
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, c.kind);
    EXPECT_EQ(plan->name, c.name);
    // The source stays as the caller wrote it, trailing separator included, while name and
    // destination are built without it.
    EXPECT_EQ(plan->source, item);
    EXPECT_EQ(plan->source_display, "shown");
    EXPECT_EQ(plan->dest, root() / c.dest);
    EXPECT_EQ(plan->dest_display, c.dest);
  }
}

TEST_F(AdoptClassify, RefusesWhatIsNoItemOrHasNoNameOrPlace) {
  const std::string not_item = "X is not a valid item (expected a skill directory or agent markdown file)";
  const std::string not_skill = "X is not a valid skill directory (expected a directory containing SKILL.md)";
  const std::string not_agent = "X is not a valid agent file (expected a .md file inside agents/)";
  struct Case {
    std::string rel;
    std::string message;
  };
  // The type of the entry is judged first, then its shape as a skill or agent, then its name, and
  // last whether the destination is free. The `.md` ending is compared with case, so `HELPER.MD`
  // is no agent file.
  const std::vector<Case> cases = {
      {".claude/agents/linked.md", not_item},
      {".claude/skills/linked", not_item},
      {".claude/agents/pipe.md", not_item},
      {".claude/skills/empty", not_skill},
      {".claude/skills/folder", not_skill},
      {".claude/helper.md", not_agent},
      {".claude/agents/HELPER.MD", not_agent},
      {".claude/agents/notes.txt", not_agent},
      // "." and ".." would place the skill on `skills` itself or above it.
      {".claude/skills/review/.", "could not derive skill name from X"},
      {".claude/skills/review/sub/..", "could not derive skill name from X"},
      {".claude/agents/taken.md", ".kivo-src/agents/taken.md already exists; refusing to overwrite local source content"},
      // A link at the destination is something there, wherever it points.
      {".claude/agents/dangling.md",
       ".kivo-src/agents/dangling.md already exists; refusing to overwrite local source content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    Result<AdoptPlan> plan = classify_item(root(), root() / c.rel, "X");
    ASSERT_FALSE(plan);
    EXPECT_EQ(adopt_refusal(plan.error()), c.message);
  }
  // A path that does not exist is an I/O error and not a refusal, so it cannot go into the table
  // above, which expects an `InvalidRequest`.
  Result<AdoptPlan> missing = classify_item(root(), claude() / "agents/gone.md", "X");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<AppError::Io>()) << missing.error().message();
}

TEST(AdoptDisplay, StripsTheRootByWholeComponents) {
  struct Case {
    std::string path;
    std::string shown;
  };
  // `/work/project2` begins with the characters of `/work/proj`, but its second component differs,
  // so it is shown whole. A trailing separator is dropped, `..` is left unresolved, and the root
  // itself becomes an empty string.
  const std::vector<Case> cases = {
      {"/work/proj/.claude/agents/a.md", ".claude/agents/a.md"},
      {"/work/proj/.claude/skills/x/", ".claude/skills/x"},
      {"/work/proj/.claude/../x", ".claude/../x"},
      {"/work/project2/a.md", "/work/project2/a.md"},
      {"/work/pro", "/work/pro"},
      {"/elsewhere/a.md", "/elsewhere/a.md"},
      {"/work/proj", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(relative_display("/work/proj", c.path), c.shown);
  }
}

TEST(AdoptMove, RenamesWholeAndNeverReplaces) {
  TempDir dir;
  write_file(dir / "t/skills/review/SKILL.md", "skill\n");
  write_file(dir / "t/skills/review/refs/a.md", "ref\n");
  // Nothing exists under `src` yet, so the move also has to create the parent directories of the
  // destination.
  ASSERT_TRUE(move_item(dir / "t/skills/review", dir / "src/skills/review"));
  EXPECT_FALSE(stdfs::exists(dir / "t/skills/review"));
  // The nested file shows that the directory moved with its whole content; directories are listed
  // with a trailing slash.
  EXPECT_EQ(test::tree_of(dir / "src/skills/review"), (std::vector<std::string>{"SKILL.md", "refs/", "refs/a.md"}));

  // Content that appeared at the destination stays: a file and an empty
  // directory alike.
  write_file(dir / "t/agents/a.md", "new\n");
  write_file(dir / "src/agents/a.md", "theirs\n");
  // Here an occupied destination is an I/O error from the move itself, unlike the refusal that
  // `classify_item` gives. The move must check again because content can appear between the two
  // calls.
  Result<void> over_file = move_item(dir / "t/agents/a.md", dir / "src/agents/a.md");
  ASSERT_FALSE(over_file);
  EXPECT_TRUE(over_file.error().is<AppError::Io>()) << over_file.error().message();
  EXPECT_EQ(read_file(dir / "src/agents/a.md"), "theirs\n");
  EXPECT_EQ(read_file(dir / "t/agents/a.md"), "new\n");

  write_file(dir / "t/skills/lint/SKILL.md", "lint\n");
  // A plain POSIX rename replaces an empty directory without complaint, so this case fails unless
  // the move explicitly forbids replacing.
  stdfs::create_directories(dir / "src/skills/lint");
  ASSERT_FALSE(move_item(dir / "t/skills/lint", dir / "src/skills/lint"));
  EXPECT_TRUE(stdfs::is_empty(dir / "src/skills/lint"));
  EXPECT_EQ(read_file(dir / "t/skills/lint/SKILL.md"), "lint\n");
}

TEST(AdoptMove, RefusesToCrossFileSystems) {
  TempDir dir;
  struct stat shm {};
  struct stat here {};
  // The device numbers are compared only after both `stat` calls have succeeded. Equal numbers
  // mean one file system, where the move would simply work and there would be nothing to test.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  std::string pattern = "/dev/shm/kivo-adopt-XXXXXX";
  // `mkdtemp` replaces the six X characters in the string itself, so `pattern` must be writable
  // and holds the real path only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  stdfs::path other = pattern;
  write_file(other / "agents/a.md", "a\n");
  write_file(other / "skills/s/SKILL.md", "s\n");

  struct Case {
    stdfs::path from;
    stdfs::path to;
  };
  const std::vector<Case> cases = {
      {other / "agents/a.md", dir / ".kivo-src/agents/a.md"},
      {other / "skills/s", dir / ".kivo-src/skills/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.string());
    Result<void> moved = move_item(c.from, c.to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(adopt_refusal(moved.error()), "cannot adopt " + c.from.string() +
                                                " across filesystems in MVP; move it onto the same filesystem as "
                                                "the repo first");
    // The refusal must leave no half-done copy: the source is still there and the destination was
    // not created.
    EXPECT_TRUE(stdfs::exists(c.from));
    EXPECT_FALSE(stdfs::exists(c.to));
  }
  // Back the other way, from the root file system onto tmpfs.
  write_file(dir / "agents/b.md", "b\n");
  Result<void> back = move_item(dir / "agents/b.md", other / "in/b.md");
  ASSERT_FALSE(back);
  // `rfind` with position 0 can match only at the start, so this tests the beginning of the
  // message and leaves the rest to the cases above.
  EXPECT_EQ(adopt_refusal(back.error()).rfind("cannot adopt " + (dir / "agents/b.md").string() + " across", 0), 0U);
  EXPECT_EQ(read_file(dir / "agents/b.md"), "b\n");
  // This directory lies outside `dir`, so it is removed separately.
  stdfs::remove_all(other);
}

TEST(AdoptRestore, MovesBackOnlyIntoAFreePlace) {
  TempDir dir;
  write_file(dir / ".kivo-src/agents/a.md", "a\n");
  // `.claude` does not exist at this point; restoring recreates the missing parents of the
  // original path.
  ASSERT_TRUE(restore_item(dir / ".kivo-src/agents/a.md", dir / ".claude/agents/a.md"));
  EXPECT_EQ(read_file(dir / ".claude/agents/a.md"), "a\n");
  EXPECT_FALSE(stdfs::exists(dir / ".kivo-src/agents/a.md"));

  write_file(dir / ".kivo-src/skills/s/SKILL.md", "mine\n");
  write_file(dir / ".claude/skills/s/SKILL.md", "written since\n");
  // Something new stands at the original path. Restoring reports this as a refusal naming that
  // path, where `move_item` gives an I/O error, and both versions of the skill are kept.
  Result<void> restored = restore_item(dir / ".kivo-src/skills/s", dir / ".claude/skills/s");
  ASSERT_FALSE(restored);
  EXPECT_EQ(adopt_refusal(restored.error()),
            "refusing to overwrite content created at original path `" + (dir / ".claude/skills/s").string() + "`");
  EXPECT_EQ(read_file(dir / ".kivo-src/skills/s/SKILL.md"), "mine\n");
  EXPECT_EQ(read_file(dir / ".claude/skills/s/SKILL.md"), "written since\n");
}

}  // namespace
}  // namespace kivo::cli::adopt
