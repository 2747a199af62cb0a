#include "sync/recovery/recover.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "sync/recovery/journal.hpp"

// Writing the journal for a plan and adopting what it proves, over real
// folders.
namespace kivo::sync::recovery {
namespace {

namespace stdfs = std::filesystem;

std::string sum_of(std::string_view bytes) { return hash::sha256_hex(bytes).value(); }

types::DestPath dest(const std::string& text) { return types::DestPath::create(text).value(); }

class JournalRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { stdfs::create_directories(root() / ".kivo"); }

  const stdfs::path& root() const { return m_tmp.path(); }
  stdfs::path store(const std::string& relative) const { return root() / ".kivo" / relative; }

  // An install of an agent whose rewritten text is `text`.
  static SyncAction install_agent(const std::string& name, const std::string& text, bool overwrite = false) {
    PlannedItem item{.name = name,
                     .kind = types::ItemKind::Agent,
                     .source = "pkg",
                     .staged_path = {},
                     .dest = dest("agents/" + name + ".md"),
                     .source_checksum = sum_of("upstream " + text),
                     .content = text};
    if (overwrite) {
      return SyncAction{SyncAction::Overwrite{std::move(item)}};
    }
    return SyncAction{SyncAction::Install{std::move(item)}};
  }

  static resolve::ResolvedGraph graph() {
    resolve::ResolvedGraph graph;
    resolve::ResolvedPackage package;
    package.name = "pkg";
    package.resolved.version_tag = "v1.2.0";
    graph.packages.insert_or_assign("pkg", std::move(package));
    return graph;
  }

  // The version `install_agent` plans.
  static IntentOutput planned(const std::string& name, const std::string& text) {
    return IntentOutput{"pkg", types::ItemKind::Agent, "v1.2.0", sum_of("upstream " + text),
                        dest("agents/" + name + ".md"), sum_of(text)};
  }

  // A lock recording `output` installed at the canonical root under `key`,
  // with a harness copy behind it.
  static lock::LockFile lock_with(const std::string& key, const IntentOutput& output) {
    lock::LockFile lock;
    lock::LockedItemV2 item = lock::LockedItemV2::with_canonical_output(output);
    item.outputs.push_back(lock::OutputRecord{".claude", output.dest_path,
                                              lock::OutputState::installed(output.installed_checksum)});
    lock.items.insert_or_assign(key, std::move(item));
    return lock;
  }

  void write_journal(const WriteIntent& intent) const {
    test::write_file(journal_path(root()), render_intent(intent).value());
  }
  WriteIntent journal() const { return read_intent(root()).value().value(); }
  bool has_journal() const { return stdfs::exists(journal_path(root())); }

 private:
  test::TempDir m_tmp;
};

TEST_F(JournalRecoveryTest, BeginCoversTheWritesNeitherRecordedNorOnDisk) {
  test::write_file(store("agents/occupied.md"), "someone's");
  lock::LockFile lock = lock_with("agent/recorded", planned("recorded", "r"));
  std::vector<SyncAction> actions = {install_agent("fresh", "f"), install_agent("occupied", "o"),
                                     install_agent("recorded", "r2", true)};
  ASSERT_TRUE(begin(root(), actions, graph(), lock));
  WriteIntent written = journal();
  EXPECT_EQ(written.lock_checksum, std::nullopt);
  ASSERT_EQ(written.outputs.size(), 1U);
  EXPECT_EQ(written.outputs.at("agents/fresh.md"), std::vector{planned("fresh", "f")});

  // Written again unchanged: the file keeps its time.
  test::set_old_mtime(journal_path(root()));
  long long before = test::mtime_of(journal_path(root()));
  ASSERT_TRUE(begin(root(), actions, graph(), lock));
  EXPECT_EQ(test::mtime_of(journal_path(root())), before);

  // Nothing left to cover: the file goes.
  ASSERT_TRUE(begin(root(), {}, graph(), lock));
  EXPECT_FALSE(has_journal());
  ASSERT_TRUE(begin(root(), {}, graph(), lock));
}

TEST_F(JournalRecoveryTest, BeginCarriesOverOnlyUnderTheSameLockFile) {
  test::write_file(root() / "kivo.lock", "version = 3\n");
  std::string lock_sum = sum_of("version = 3\n");
  // A journal whose write landed and was adopted: the lock records the
  // second version's checksum, which the first shares.
  IntentOutput first = planned("a", "one");
  IntentOutput second = first;
  second.source = "other";
  WriteIntent previous{1, lock_sum, {{"agents/a.md", {first, second}}}};
  write_journal(previous);
  test::write_file(store("agents/a.md"), "one");
  lock::LockFile lock = lock_with("agent/a", second);

  // The plan overwrites it: current, then planned.
  std::vector<SyncAction> actions = {install_agent("a", "two", true)};
  ASSERT_TRUE(begin(root(), actions, graph(), lock));
  EXPECT_EQ(journal().outputs.at("agents/a.md"), (std::vector{second, planned("a", "two")}));

  // Written against another lock file, the old content is dropped whole.
  previous.lock_checksum = sum_of("another lock");
  write_journal(previous);
  ASSERT_TRUE(begin(root(), actions, graph(), lock));
  EXPECT_FALSE(has_journal());

  // A carried entry whose output is gone from disk is dropped too.
  previous.lock_checksum = lock_sum;
  write_journal(previous);
  stdfs::remove(store("agents/a.md"));
  ASSERT_TRUE(begin(root(), {}, graph(), lock));
  EXPECT_FALSE(has_journal());
}

TEST_F(JournalRecoveryTest, BeginRefusesALinkOnTheWay) {
  test::TempDir outside;
  stdfs::create_directory_symlink(outside.path(), store("agents"));
  std::vector<SyncAction> actions = {install_agent("a", "x")};
  Result<void> result = begin(root(), actions, graph(), lock::LockFile{});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("refusing symlink at " + store("agents").string()), std::string::npos);
  EXPECT_FALSE(has_journal());
}

TEST_F(JournalRecoveryTest, RecoverAdoptsWhatTheDiskProves) {
  IntentOutput current = planned("a", "old");
  IntentOutput next = planned("a", "new");
  next.version = "v2.0.0";
  IntentOutput never = planned("never", "n");
  write_journal(WriteIntent{1, std::nullopt, {{"agents/a.md", {current, next}}, {"agents/never.md", {never}}}});

  for (const auto& [bytes, expected] : {std::pair{"new", next}, std::pair{"old", current}}) {
    test::write_file(store("agents/a.md"), bytes);
    // The item keeps its harness copy behind the adopted canonical output.
    lock::LockFile lock;
    lock::LockedItemV2 item = lock::LockedItemV2::with_canonical_output(planned("elsewhere", "e"));
    item.outputs.front().dest_path = dest("agents/moved.md");
    item.outputs.push_back(lock::OutputRecord{".claude", dest("agents/a.md"), lock::OutputState::installed("x")});
    lock.items.insert_or_assign("agent/a", item);
    Result<std::uint64_t> adopted = recover(root(), lock);
    ASSERT_TRUE(adopted) << adopted.error().message();
    EXPECT_EQ(*adopted, 1U) << bytes;
    const lock::LockedItemV2* recovered = lock.items.find("agent/a");
    ASSERT_NE(recovered, nullptr);
    EXPECT_EQ(recovered->version, expected.version) << bytes;
    ASSERT_EQ(recovered->outputs.size(), 3U);
    EXPECT_EQ(recovered->outputs[0],
              (lock::OutputRecord{".kivo", dest("agents/a.md"), lock::OutputState::installed(expected.installed_checksum)}));
    EXPECT_EQ(recovered->outputs[1].dest_path.str(), "agents/moved.md");
    EXPECT_EQ(recovered->outputs[2].target_root, ".claude");
  }
  EXPECT_TRUE(has_journal());
}

TEST_F(JournalRecoveryTest, RecoverHaltsOnWhatItCannotProve) {
  write_journal(WriteIntent{1, std::nullopt, {{"agents/a.md", {planned("a", "new")}}}});
  lock::LockFile lock;

  test::write_file(store("agents/a.md"), "edited");
  Result<std::uint64_t> tampered = recover(root(), lock);
  ASSERT_FALSE(tampered);
  EXPECT_NE(tampered.error().message().find("pending output " + store("agents/a.md").string() +
                                            " does not match its recorded bytes or contains non-regular entries"),
            std::string::npos);

  test::write_file(store("agents/a.md"), "new");
  test::write_file(root() / "kivo.lock", "version = 3\n");
  Result<std::uint64_t> changed = recover(root(), lock);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().message().find("kivo.lock changed since the pending write to " +
                                           store("agents/a.md").string()),
            std::string::npos);

  // An output the lock records is never looked at, whatever lies there.
  lock = lock_with("agent/a", planned("a", "recorded"));
  test::write_file(store("agents/a.md"), "anything");
  Result<std::uint64_t> recorded = recover(root(), lock);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(*recorded, 0U);
  EXPECT_TRUE(lock == lock_with("agent/a", planned("a", "recorded")));
}

TEST_F(JournalRecoveryTest, RecoverRefusesLinksInAndOnTheWayToASkill) {
  test::write_file(store("skills/s/SKILL.md"), "skill");
  std::string skill_sum = hash::hash_dir(store("skills/s"), {}).value();
  IntentOutput skill{"pkg", types::ItemKind::Skill, std::nullopt, skill_sum, dest("skills/s"), skill_sum};
  write_journal(WriteIntent{1, std::nullopt, {{"skills/s", {skill}}}});
  lock::LockFile lock;
  Result<std::uint64_t> clean = recover(root(), lock);
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_EQ(*clean, 1U);

  lock = lock::LockFile{};
  test::TempDir outside;
  test::write_file(outside.path() / "notes.md", "outside");
  stdfs::create_symlink(outside.path() / "notes.md", store("skills/s/notes.md"));
  Result<std::uint64_t> inside = recover(root(), lock);
  ASSERT_FALSE(inside);
  EXPECT_NE(inside.error().message().find("does not match its recorded bytes or contains non-regular entries"),
            std::string::npos);

  stdfs::remove(store("skills/s/notes.md"));
  stdfs::rename(store("skills"), root() / "real-skills");
  stdfs::create_directory_symlink(root() / "real-skills", store("skills"));
  Result<std::uint64_t> on_the_way = recover(root(), lock);
  ASSERT_FALSE(on_the_way);
  EXPECT_NE(on_the_way.error().message().find("refusing symlink at " + store("skills").string()), std::string::npos);
}

TEST_F(JournalRecoveryTest, AJournalWhoseWritesNeverHappenedAdoptsNothing) {
  write_journal(WriteIntent{1, std::nullopt, {{"agents/a.md", {planned("a", "new")}}}});
  lock::LockFile lock;
  EXPECT_EQ(recover(root(), lock).value(), 0U);
  EXPECT_TRUE(lock.items.empty());
  stdfs::remove(journal_path(root()));
  EXPECT_EQ(recover(root(), lock).value(), 0U);
  ASSERT_TRUE(remove_journal(root()));
}

}  // namespace
}  // namespace kivo::sync::recovery
