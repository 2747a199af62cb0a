/*
 * Exercises loading kivo.lock from a project directory: which versions, damaged files and odd
 * filesystem entries are accepted or refused, and with what exact error text. A typical test puts
 * a kivo.lock into its own temporary directory, calls load, load_lock_file or
 * load_with_alias_check, and compares the outcome with a table row. Expected messages contain the
 * temporary path, so they are assembled at run time. The last part promotes a version 2 lock to
 * version 3 over a project tree that has to be complete before loading, because the state given to
 * an output depends on what stands at its path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "hash/checksum.hpp"
#include "lock/load.hpp"
#include "lock/write.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::lock {
namespace {

// Folds success and failure into one string so that a table row can expect either. The failures
// compared here begin with `lock error: `, so none can be mistaken for "ok".
std::string lock_message(const Result<LockFile>& lock) { return lock ? "ok" : lock.error().message(); }

TEST(LockLoadTest, VersionDispatchWithEveryText) {
  test::TempDir dir;
  const std::string path = (dir / "kivo.lock").string();
  const std::string corrupt = "lock error: lock file corrupt: ";
  // One message serves both an absent version and one of another type: the string "3", the float
  // 3.0 and true are refused, not converted.
  const std::string no_integer = corrupt + path + " has no integer lock version";
  // The number is passed as text because it must come back unchanged. 4294967296 is 2^32, so a
  // reader that narrowed it to 32 bits would see 0 and give the message for older versions.
  auto newer = [&](const char* n) {
    return corrupt + path + " uses unsupported lock version " + n + "; this Kivo supports version 3";
  };
  // Covers the versions below 2, zero and negative ones included. These cannot be promoted, so the
  // message names a command to run after removing the file.
  auto older = [&](const char* n, const char* command) {
    return corrupt + path + " uses unsupported lock version " + n + "; remove it and run `" + command +
           "` (only version 2 can be promoted to version 3)";
  };
  struct Case {
    std::string text;
    std::string expected;
    // When true, the row runs with HALVORAN_MANAGED set to "1", and the suggested command becomes
    // `halvoran kivo sync`.
    bool under_launcher = false;
  };
  const Case cases[] = {
      {"", no_integer},
      {"dependencies = {}\n", no_integer},
      {"version = \"3\"\n", no_integer},
      {"version = 3.0\n", no_integer},
      {"version = true\n", no_integer},
      {"version = 4\n", newer("4")},
      {"version = 4294967296\n", newer("4294967296")},
      {"version = 9223372036854775807\n", newer("9223372036854775807")},
      {"version = 1\n", older("1", "kivo sync")},
      {"version = 0\n", older("0", "kivo sync")},
      {"version = -1\n", older("-1", "kivo sync")},
      {"version = -1\n", older("-1", "halvoran kivo sync"), true},
      {"version = 3\n", "ok"},
      {"version = 2\n", "ok"},
  };
  for (const Case& c : cases) {
    // Lives inside the loop because the same text, version -1, appears in two rows that differ
    // only in this variable.
    test::ScopedEnv launcher("HALVORAN_MANAGED", c.under_launcher ? std::optional<std::string>("1") : std::nullopt);
    test::write_file(dir / "kivo.lock", c.text);
    EXPECT_EQ(lock_message(load(dir.path())), c.expected) << c.text;
  }

  test::write_file(dir / "kivo.lock", "version = = 3\n");
  std::string not_toml = lock_message(load(dir.path()));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text has this prefix. The parser's own wording after it is left open, apart from the line
  // number checked next.
  EXPECT_EQ(not_toml.rfind(corrupt + "failed to parse " + path + ": ", 0), 0u) << not_toml;
  EXPECT_NE(not_toml.find("line 1"), std::string::npos) << not_toml;
}

TEST(LockLoadTest, MissingFileIsTheEmptyLockAndCreatesNothing) {
  test::TempDir dir;
  Result<LoadedLock> loaded = load_lock_file(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->lock, LockFile::empty());
  EXPECT_TRUE(loaded->diagnostics.empty());
  // Both other entry points are called before the existence check below, so that check covers all
  // three.
  EXPECT_EQ(lock_message(load(dir.path())), "ok");
  EXPECT_EQ(lock_message(load_with_alias_check(dir.path())), "ok");
  EXPECT_FALSE(std::filesystem::exists(dir / "kivo.lock"));

  // A file holding just the version equals the empty lock too, so a caller comparing locks cannot
  // tell it from an absent file.
  test::write_file(dir / "kivo.lock", "version = 3\n");
  Result<LockFile> bare = load(dir.path());
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, LockFile::empty());
}

// A lock the system fails to read is no corrupt lock (it may be fine): the
// error names it, and a repair does not replace it.
TEST(LockLoadTest, ALockTheSystemCannotReadIsAnIoErrorNamingIt) {
  test::TempDir dir;
  // Reading this link's target fails with EIO at offset 0, whoever runs.
  std::filesystem::create_symlink("/proc/self/mem", dir / "kivo.lock");
  // Round 0 uses load and round 1 load_with_alias_check, since both have to classify the failure
  // in the same way.
  for (int round = 0; round < 2; ++round) {
    Result<LockFile> lock = round == 0 ? load(dir.path()) : load_with_alias_check(dir.path());
    ASSERT_FALSE(lock);
    // The kind of error sits two levels down: the outer error must be a lock error, and the
    // variant inside it must hold Io. The null check has to come before the variant is read.
    const auto* failure = lock.error().get_if<AppError::Lock>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(std::holds_alternative<LockError::Io>(failure->error.value)) << lock.error().message();
    EXPECT_EQ(lock.error().message(),
              "lock error: I/O error: " + (dir / "kivo.lock").string() + ": Input/output error");
    EXPECT_FALSE(needs_repair_hint(lock.error()));
  }
}

// A checkout can bring any of these as its kivo.lock: each is refused at
// once as a corrupt lock naming the file (which a repair rewrites), never
// waited on nor read without end.
TEST(LockLoadTest, ALockThatIsNoSmallRegularFileIsCorrupt) {
  test::TempDir dir;
  std::filesystem::path lock = dir / "kivo.lock";
  const std::string corrupt = "lock error: lock file corrupt: ";
  struct Case {
    const char* what;
    // Creation is deferred because the rows share one path; each entry can be made only after the
    // previous one is removed. An ASSERT failing inside such a lambda leaves the lambda, not the
    // test.
    std::function<void()> make;
    std::string message;
  };
  // Builds a single table header of 1 + 50,000 = 50,001 key parts, far past the 64 levels named in
  // the expected message. The closing bracket is added in the table row.
  std::string deep = "version = 3\n[a";
  for (int i = 0; i < 50'000; ++i) {
    deep += ".a";
  }
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       corrupt + "unsupported filesystem entry: " + lock.string()},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", lock); },
       corrupt + "unsupported filesystem entry: " + lock.string()},
      {"a broken link", [&] { std::filesystem::create_symlink("nowhere", lock); }, corrupt + "broken symlink: " + lock.string()},
      {"too large",
       [&] {
         // truncate grows the empty file to one byte over the limit, so the size rule is reached
         // without writing that much data.
         test::write_file(lock, "");
         ASSERT_EQ(::truncate(lock.c_str(), static_cast<off_t>(k_max_lock_bytes + 1)), 0);
       },
       corrupt + "file larger than 64 MiB: " + lock.string()},
      {"a directory", [&] { std::filesystem::create_directory(lock); }, corrupt + lock.string() + " is a directory"},
      {"not UTF-8", [&] { test::write_file(lock, "version = 3\n# \xff\xfe\n"); },
       corrupt + "failed to parse " + lock.string() + ": not UTF-8 text"},
      {"nested too deep", [&] { test::write_file(lock, deep + "]\n"); },
       corrupt + "failed to parse " + lock.string() + ": Error while parsing key: nesting deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    // Clears a file, FIFO or directory alike, and does nothing in the first round. A symbolic link
    // is removed itself, so /dev/zero is not touched.
    std::filesystem::remove_all(lock);
    c.make();
    Result<LockFile> loaded = load(dir.path());
    ASSERT_FALSE(loaded) << c.what;
    // Compares only as many characters as the row gives, so a message may carry further detail
    // after them.
    EXPECT_EQ(loaded.error().message().substr(0, c.message.size()), c.message) << c.what;
    EXPECT_TRUE(needs_repair_hint(loaded.error())) << c.what;
  }
}

TEST(LockLoadTest, AliasCheckRefusesOnlyLegacyLocksWithDependencies) {
  test::TempDir dir;
  const std::string legacy =
      "lock error: lock file corrupt: legacy kivo.lock is missing `dependency_model_aliases` for dependency alias "
      "authority; run `kivo sync` to update it";
  struct Case {
    const char* text;
    std::string expected;
  };
  // What counts is the presence of the alias table: an empty one passes, and so does a lock whose
  // dependencies are empty. In the row with a wrong type, column 28 is where the 1 stands, after a
  // 24-character key and ` = `.
  const Case cases[] = {
      {"version = 3\n[dependencies.x]\nurl = \"u\"\n", legacy},
      {"version = 3\n[dependencies.x]\nurl = \"u\"\n[dependency_model_aliases]\n", "ok"},
      {"version = 3\ndependency_model_aliases = 1\n[dependencies.x]\nurl = \"u\"\n",
       "lock error: lock file corrupt: failed to parse " + (dir / "kivo.lock").string() +
           " lock version 3: invalid type: integer `1`, expected a map (at `dependency_model_aliases`, line 2, "
           "column 28)"},
      {"version = 3\n[dependencies]\n", "ok"},
      {"version = 3\n", "ok"},
      {"version = 2\n[dependencies.x]\nurl = \"u\"\n", legacy},
      {"version = 5\n", "lock error: lock file corrupt: " + (dir / "kivo.lock").string() +
                            " uses unsupported lock version 5; this Kivo supports version 3"},
  };
  for (const Case& c : cases) {
    test::write_file(dir / "kivo.lock", c.text);
    EXPECT_EQ(lock_message(load_with_alias_check(dir.path())), c.expected) << c.text;
    // Plain load accepts the legacy locks that the alias check refuses, while a wrong type or an
    // unsupported version fails in both.
    EXPECT_EQ(lock_message(load(dir.path())) == "ok", c.expected == "ok" || c.expected == legacy) << c.text;
  }
  test::ScopedEnv launcher("HALVORAN_MANAGED", "1");
  test::write_file(dir / "kivo.lock", cases[0].text);
  EXPECT_NE(lock_message(load_with_alias_check(dir.path())).find("run `halvoran kivo sync`"), std::string::npos);
}

// A version 2 lock over a real project tree.
class LockPromotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "project";
    test::write_file(root / ".claude/agents/same.md", "same\n");
    test::write_file(root / ".claude/agents/edited.md", "before\n");
    test::write_file(root / ".claude/skills/tree/SKILL.md", "tree\n");
    test::write_file(root / ".claude/agents/target.md", "target\n");
    // This file really exists, so the rows that point outside the project are tombstoned for where
    // they lead and not because nothing is there.
    test::write_file(outside / "agents/out.md", "out\n");
    same = *hash::installed_checksum(root / ".claude/agents/same.md");
    tree = *hash::installed_checksum(root / ".claude/skills/tree");
    // Must be taken before the rewrite below: the lock then records the checksum of "before" while
    // the disk holds "after".
    edited = *hash::installed_checksum(root / ".claude/agents/edited.md");
    test::write_file(root / ".claude/agents/edited.md", "after\n");
    // The link's target exists, so the row for it tests the link itself and not a broken one.
    std::filesystem::create_symlink("target.md", root / ".claude/agents/link.md");
    ASSERT_EQ(::mkfifo((root / ".claude/agents/fifo.md").c_str(), 0644), 0);
    std::filesystem::create_symlink(outside, root / ".evil");
  }

  test::TempDir dir;
  std::filesystem::path root;
  // Initialised from dir, which therefore has to stay declared above it.
  std::filesystem::path outside = dir / "outside";
  std::string same;
  std::string tree;
  std::string edited;
};

TEST_F(LockPromotionTest, KeepsWhatStandsAndTombstonesMissingPathsLinksAndEscapes) {
  struct Case {
    std::string target_root;
    std::string dest_path;
    // The expected state: true keeps the output as installed, false turns it into a pending
    // deletion. A path below a regular file, as in `agents/same.md/below`, counts as missing.
    bool installed;
    // Not a real digest. The FIFO row relies on it: the output stays installed with this very
    // text, so promotion carries the recorded checksum over and does not compute a new one.
    std::string checksum = "sha256:recorded";
  };
  // The unchanged file and tree carry their real checksums, the edited file
  // its checksum from before the edit.
  const Case cases[] = {
      {".claude", "agents/same.md", true, same},
      {".claude", "skills/tree", true, tree},
      {".claude", "agents/edited.md", true, edited},
      {".claude", "agents/fifo.md", true},
      {".claude", "agents/missing.md", false},
      {".claude", "agents/link.md", false},
      {".claude", "agents/same.md/below", false},
      {(outside).string(), "agents/out.md", false},
      {"../outside", "agents/out.md", false},
      {".evil", "agents/out.md", false},
  };
  std::string text = "version = 2\n\n[dependencies.x]\nurl = \"u\"\n\n[items.\"agent/a\"]\nsource = \"x\"\n"
                     "kind = \"agent\"\nsource_checksum = \"c\"\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Single quotes make TOML literal strings, so paths are taken without escape processing.
    // Outputs are written in table order, which lets the checks below pair them by index.
    text += "\n[[items.\"agent/a\".outputs]]\ntarget_root = '" + cases[i].target_root + "'\ndest_path = '" +
            cases[i].dest_path + "'\ninstalled_checksum = '" + cases[i].checksum + "'\n";
  }
  text += "\n[dependency_model_aliases]\n";
  test::write_file(root / "kivo.lock", text);

  Result<LoadedLock> loaded = load_lock_file(root);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const LockFile& lock = loaded->lock;
  // The loaded lock already says 3 although the file still says 2.
  EXPECT_EQ(lock.version, 3u);
  EXPECT_EQ(lock.dependencies.find("x")->url, "u");
  const LockedItemV2& item = *lock.items.find("agent/a");
  EXPECT_EQ(item.source, "x");
  ASSERT_EQ(item.outputs.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const OutputRecord& output = item.outputs[i];
    EXPECT_EQ(output.target_root, cases[i].target_root);
    EXPECT_EQ(output.dest_path.str(), cases[i].dest_path);
    EXPECT_EQ(output.state,
              cases[i].installed ? OutputState::installed(cases[i].checksum) : OutputState::pending_deletion())
        << cases[i].target_root << "/" << cases[i].dest_path;
  }
  EXPECT_EQ(test::read_file(root / "kivo.lock"), text) << "loading never writes";
  EXPECT_TRUE(std::filesystem::is_symlink(root / ".claude/agents/link.md"));
  EXPECT_EQ(test::read_file(root / ".claude/agents/edited.md"), "after\n");
  EXPECT_NE(hash::installed_checksum(root / ".claude/agents/edited.md"), edited) << "a later check sees the edit";

  // Only this explicit write brings version 3 to the disk.
  ASSERT_TRUE(write_lock_file(root, lock));
  EXPECT_EQ(test::read_file(root / "kivo.lock").rfind("version = 3\n", 0), 0u);
}

}  // namespace
}  // namespace kivo::lock
