/*
 * Checks the questions asked about a lock's outputs, where a target root and a destination
 * together identify an output that is either installed with a checksum or pending deletion. Small
 * locks are built by hand, and the same queries go to the index made by build_output_index() and
 * to the lock's own methods or a plain walk. Where two items record one identity the answers
 * differ on purpose: lookup() and owner_of() give the later item, first_item_with() the earlier
 * one, and installed_checksums() both. The last tests cover dropping repeated neighbours and
 * carrying old outputs over as tombstones.
 */
#include "lock/output_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/path_text.hpp"

namespace kivo::lock {
namespace {

using types::DestPath;
using types::ItemKind;

// Without a checksum the record is a tombstone. The destination has to be one that
// DestPath::create() accepts, because its result is dereferenced at once.
OutputRecord out(const char* root, const char* dest, const char* checksum = nullptr) {
  return OutputRecord{root, *DestPath::create(dest),
                      checksum != nullptr ? OutputState::installed(checksum) : OutputState::pending_deletion()};
}

// The version and source checksum derive from the source name, so item("late", ...) has "late-v"
// and "late-src", and an expected owner can be written out from the name alone.
LockedItemV2 item(const char* source, ItemKind kind, std::vector<OutputRecord> outputs) {
  return LockedItemV2{source, kind, std::string(source) + "-v", std::string(source) + "-src", std::move(outputs)};
}

// Items in this order: "early" and "late" both record (.claude, agents/x.md).
LockFile sample_lock() {
  LockFile lock;
  lock.items.insert_or_assign("agent/early", item("early", ItemKind::Agent,
                                                  {out(".kivo", "agents/x.md", "k1"), out(".claude", "agents/x.md", "c1"),
                                                   out(".codex", "agents/gone.md")}));
  // c2 differs from the c1 of "early", so the checksum by itself tells which of the two items
  // answered a query.
  lock.items.insert_or_assign("agent/late", item("late", ItemKind::Agent,
                                                 {out(".claude", "agents/x.md", "c2"), out(".kivo", "skills/s", "k2")}));
  // skills/t is installed in two roots, with .kivo first, and skills/u exists only as a tombstone.
  // The owner and managed-root checks rely on both.
  lock.items.insert_or_assign("skill/s", item("s", ItemKind::Skill,
                                              {out(".kivo", "skills/t", "k3"), out(".codex", "skills/t", "c3"),
                                               out(".kivo", "skills/u")}));
  return lock;
}

TEST(LockOutputIndexTest, LookupsAndDirectQueries) {
  const LockFile lock = sample_lock();
  const LockOutputIndex index = build_output_index(lock);
  // The lock holds eight records, but (.claude, agents/x.md) occurs twice and is counted once.
  EXPECT_EQ(index.size(), 7u);

  struct Case {
    const char* root;
    const char* dest;
    const char* lookup_item;  // nullptr: none
    // Differs from lookup_item for a tombstone: lookup() still finds the record, while owner_of()
    // gives nothing because nothing is installed there.
    const char* owner_source;  // nullptr: none
    bool has_output;
  };
  // Matching is exact except for the separator. A '\' equals a '/', but another case in the root
  // or the destination, or a doubled slash, makes a different identity.
  const Case cases[] = {
      {".claude", "agents/x.md", "agent/late", "late", true},
      {".claude", "agents\\x.md", "agent/late", "late", true},
      {".Claude", "agents/x.md", nullptr, nullptr, false},
      {".claude", "Agents/x.md", nullptr, nullptr, false},
      {".claude", "agents//x.md", nullptr, nullptr, false},
      {".codex", "agents/gone.md", "agent/early", nullptr, true},
      {".kivo", "skills/u", "skill/s", nullptr, true},
      {".kivo", "skills/s", "agent/late", "late", true},
      {".kivo", "skills/none", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    std::optional<OutputMatch> match = index.lookup(c.root, c.dest);
    EXPECT_EQ(match ? *match->item_key : "none", c.lookup_item ? c.lookup_item : "none") << c.root << " " << c.dest;
    std::optional<OutputOwner> owner = index.owner_of(c.root, c.dest);
    EXPECT_EQ(owner ? owner->source : "none", c.owner_source ? c.owner_source : "none") << c.root << " " << c.dest;
    // True for tombstones as well, so (.codex, agents/gone.md) has an output even though it has no
    // owner.
    EXPECT_EQ(lock.has_output(c.root, c.dest), c.has_output) << c.root << " " << c.dest;
  }
  std::optional<OutputMatch> late = index.lookup(".claude", "agents/x.md");
  EXPECT_EQ(late->output->state, OutputState::installed("c2"));
  // The match refers to the item inside the lock and not to a copy, so the lock has to outlive the
  // index and its matches.
  EXPECT_EQ(late->item, lock.items.find("agent/late"));
  EXPECT_EQ(index.owner_of(".claude", "agents/x.md"),
            (OutputOwner{"late", "late-src", "c2", *DestPath::create("agents/x.md"), "late-v", ItemKind::Agent,
                         std::nullopt}));

  // The first installed output with that destination, in any root.
  EXPECT_EQ(lock.find_installed_owner("agents\\x.md"),
            (OutputOwner{"early", "early-src", "k1", *DestPath::create("agents/x.md"), "early-v", ItemKind::Agent,
                         std::nullopt}));
  // The item lists .kivo's k3 before .codex's c3, and the first installed record decides.
  EXPECT_EQ(lock.find_installed_owner("skills/t")->installed_checksum, "k3");
  // The only record of this destination is a tombstone, which is never an owner.
  EXPECT_EQ(lock.find_installed_owner("agents/gone.md"), std::nullopt);
  // An owner need not be in .kivo: an output installed only under .codex is found too.
  LockFile codex_only;
  codex_only.items.insert_or_assign("skill/c", item("c", ItemKind::Skill, {out(".codex", "skills/c", "c9")}));
  EXPECT_EQ(codex_only.find_installed_owner("skills/c")->installed_checksum, "c9");

  // Each entry is flattened to "destination=checksum". Only installed .kivo outputs appear, so the
  // tombstone skills/u is absent and skills/t shows k3 rather than c3.
  std::vector<std::string> managed;
  for (const auto& [dest, owner] : lock.managed_root_items()) {
    managed.push_back(dest.str() + "=" + owner.installed_checksum);
  }
  EXPECT_EQ(managed, (std::vector<std::string>{"agents/x.md=k1", "skills/s=k2", "skills/t=k3"}));
}

// The index answers what a walk of the whole lock answers, whether each
// identity has one output, one has several, or a destination is written
// with '\'.
TEST(LockOutputIndexTest, ChecksumsAndFirstItemAgreeWithAWalkOfTheLock) {
  // No identity repeats in this lock, in contrast to sample_lock(), which the loop below adds.
  LockFile single;
  single.items.insert_or_assign("agent/a", item("a", ItemKind::Agent,
                                                {out(".kivo", "agents/a.md", "k1"), out(".claude", "agents/a.md", "c1"),
                                                 out(".codex", "agents/gone.md")}));
  single.items.insert_or_assign("skill/s", item("s", ItemKind::Skill, {out(".kivo", "skills/s", "k2")}));
  LockFile slashed = single;
  // The destination is given with '\', while the queries ask for it in both spellings.
  slashed.items.insert_or_assign("skill/b", item("b", ItemKind::Skill, {out(".pi", "skills\\b", "p1")}));

  // The reference answer: the key of the first item, in lock order, with a matching output of any
  // state. Roots are compared exactly and destinations with slash_paths_equal().
  auto walked_first = [](const LockFile& lock, std::string_view root, std::string_view dest) -> std::string {
    for (const auto& [key, locked] : lock.items) {
      for (const OutputRecord& output : locked.outputs) {
        if (output.target_root == root && types::slash_paths_equal(output.dest_path.str(), dest)) {
          return key;
        }
      }
    }
    return "none";
  };
  const std::pair<const char*, const char*> queries[] = {
      {".claude", "agents/x.md"}, {".claude", "agents\\x.md"}, {".kivo", "agents/x.md"}, {".claude", "agents/a.md"},
      {".codex", "agents/gone.md"}, {".kivo", "skills/s"}, {".kivo", "skills\\s"}, {".pi", "skills/b"},
      {".pi", "skills\\b"}, {".Claude", "agents/a.md"}, {".kivo", "skills/none"}};
  // Each of the two locks is checked together with sample_lock(), so every query meets locks
  // without and with a repeated identity.
  for (const LockFile* lock : {&single, &slashed}) {
    const LockFile repeated = sample_lock();
    for (const LockFile* each : {lock, &repeated}) {
      const LockOutputIndex index = build_output_index(*each);
      for (const auto& [root, dest] : queries) {
        EXPECT_EQ(index.installed_checksums(root, dest), installed_checksums_at(*each, root, dest)) << root << " " << dest;
        // The first item and not the last: for (.claude, agents/x.md) in sample_lock() this is
        // "early", where lookup() gives "late".
        const LockedItemV2* first = index.first_item_with(root, dest);
        // The walk gives a key and the index an item, so both sides are reduced to the item's
        // source. The added "-" keeps a source that was found apart from the plain "none".
        EXPECT_EQ(first != nullptr ? first->source + "-" : std::string("none"),
                  walked_first(*each, root, dest) == "none" ? std::string("none")
                                                           : each->items.find(walked_first(*each, root, dest))->source + "-")
            << root << " " << dest;
      }
    }
  }
  // Two items record (.claude, agents/x.md): both checksums, in lock order.
  EXPECT_EQ(build_output_index(sample_lock()).installed_checksums(".claude", "agents/x.md"),
            (std::vector<std::string>{"c1", "c2"}));
  // Recorded as skills\b and asked for as skills/b, the output is still found.
  EXPECT_EQ(build_output_index(slashed).installed_checksums(".pi", "skills/b"), std::vector<std::string>{"p1"});
}

TEST(LockOutputIndexTest, EmptyLockAnswersNothing) {
  const LockFile lock = LockFile::empty();
  // An empty lock already carries the format version; only its contents are empty.
  EXPECT_EQ(lock.version, 3u);
  const LockOutputIndex index = build_output_index(lock);
  EXPECT_EQ(index.lookup(".kivo", "a"), std::nullopt);
  EXPECT_EQ(index.owner_of(".kivo", "a"), std::nullopt);
  EXPECT_FALSE(lock.has_output(".kivo", "a"));
  EXPECT_EQ(lock.find_installed_owner("a"), std::nullopt);
  EXPECT_TRUE(lock.managed_root_items().empty());
  EXPECT_TRUE(lock.items.empty() && lock.dependencies.empty() && lock.config_entries.empty() &&
              lock.dependency_model_aliases.empty());
}

// Turns outputs into "root:destination:checksum" strings with "-" for a tombstone, so that order,
// identity and state are compared in one step.
std::vector<std::string> identities(const std::vector<OutputRecord>& outputs) {
  std::vector<std::string> out;
  for (const OutputRecord& output : outputs) {
    out.push_back(output.target_root + ":" + output.dest_path.str() + ":" +
                  (output.state.is_installed() ? *output.state.installed_checksum() : "-"));
  }
  return out;
}

// Only root and destination decide whether neighbours repeat, not their state or checksum.
TEST(LockOutputIndexTest, DedupDropsRepeatedNeighboursKeepingTheFirst) {
  struct Case {
    std::vector<OutputRecord> input;
    std::vector<std::string> expected;
  };
  // In the second case the last "a" stays because "b" separates it from the first. In the third a
  // tombstone comes first and is kept over the installed records after it, and a trailing '\' does
  // not make "a" another destination. The fourth shows that root and case do count.
  const Case cases[] = {
      {{}, {}},
      {{out(".c", "a", "1"), out(".c", "a", "2"), out(".c", "b", "3"), out(".c", "a", "4")},
       {".c:a:1", ".c:b:3", ".c:a:4"}},
      {{out(".c", "a"), out(".c", "a", "2"), out(".c", "a\\", "x"), out(".c", "b", "3")}, {".c:a:-", ".c:b:3"}},
      {{out(".c", "a", "1"), out(".d", "a", "2"), out(".c", "A", "3")}, {".c:a:1", ".d:a:2", ".c:A:3"}},
  };
  for (const Case& c : cases) {
    std::vector<OutputRecord> outputs = c.input;
    dedup_outputs(outputs);
    EXPECT_EQ(identities(outputs), c.expected);
  }
}

// Of six previous outputs three are carried. .kivo is the store, .cursor is dealt with, and .pi is
// already recorded in the lock being built.
TEST(LockOutputIndexTest, CarriedOutputsAreTombstonesOutsideTheStoreNotDealtWithNorRecorded) {
  const LockedItemV2 previous = item("p", ItemKind::Skill,
                                     {out(".kivo", "skills/p", "k"), out(".claude", "skills/p", "c"),
                                      out(".codex", "skills/p"), out(".cursor", "skills/p", "u"),
                                      out(".pi", "skills/p", "q"), out(".Kivo", "skills/p", "x")});
  LockFile building;
  // The .pi record belongs to another item, is a tombstone and is spelled with '\'; it still keeps
  // the previous .pi output from being carried.
  building.items.insert_or_assign("skill/other", item("o", ItemKind::Skill, {out(".pi", "skills\\p")}));
  // The .cursor entry matches despite its '\'. The .claude entry does not, since skills/P differs
  // in case, so that output is carried.
  const std::vector<OutputIdentity> dealt_with = {{".cursor", "skills\\p"}, {".claude", "skills/P"}};
  // .claude was installed with checksum c and comes out as a tombstone, and .codex stays one.
  // .Kivo is carried because only the exact spelling .kivo is the store.
  EXPECT_EQ(identities(outputs_to_carry(previous, dealt_with, building)),
            (std::vector<std::string>{".claude:skills/p:-", ".codex:skills/p:-", ".Kivo:skills/p:-"}));
}

}  // namespace
}  // namespace kivo::lock
