#include "hash/stat_index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compiler/variants/variants.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_digest.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/replace.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::hash {
namespace {

using test::TempDir;
using test::write_file;

constexpr std::int64_t k_second = 1'000'000'000;

Digest digest_of(std::string_view text) { return *sha256_digest(text); }

// The device of `dir`: a loaded index trusts the file system whose clock it
// read, the one its file lies on. 0 when it cannot be read.
std::uint64_t device_of(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::uint64_t device = platform::fs::stat_entry(dir, ec).device;
  return ec ? 0 : device;
}

FileStamp stamp(std::uint64_t inode, std::int64_t mtime, std::int64_t ctime, std::uint64_t size = 10) {
  return FileStamp{7, inode, size, mtime, ctime};
}

// A stamp is trusted only when every field matches, and recorded only when
// both of its times are older than the reference time: a file changed in
// the reference tick or later may change again without moving a time. A
// size the entry cannot hold is never recorded, so never cut short to match.
TEST(StatIndexTest, TrustsOnlyAnUnchangedStampOlderThanTheReference) {
  const std::int64_t reference = 1000 * k_second;
  StatIndex index("", 7, reference);
  index.record(stamp(1, reference - k_second, reference - k_second), digest_of("old"));
  EXPECT_EQ(index.lookup(stamp(1, reference - k_second, reference - k_second)), digest_of("old"));

  struct Case {
    const char* what;
    FileStamp stamp;
  };
  for (const Case& c : {Case{"another size", stamp(1, reference - k_second, reference - k_second, 11)},
                        Case{"another mtime", stamp(1, reference - k_second + 1, reference - k_second)},
                        Case{"another ctime", stamp(1, reference - k_second, reference - 1)},
                        Case{"another inode", stamp(2, reference - k_second, reference - k_second)},
                        Case{"another device", FileStamp{8, 1, 10, reference - k_second, reference - k_second}}}) {
    EXPECT_FALSE(index.lookup(c.stamp)) << c.what;
  }

  for (const Case& c : {Case{"modified at the reference", stamp(3, reference, reference - k_second)},
                        Case{"changed at the reference", stamp(4, reference - k_second, reference)},
                        Case{"modified after it", stamp(5, reference + 1, reference + 1)},
                        Case{"on a file system whose clock was not read",
                             FileStamp{8, 6, 10, reference - k_second, reference - k_second}},
                        Case{"larger than an entry holds",
                             stamp(7, reference - k_second, reference - k_second, (std::uint64_t{1} << 32) + 10)}}) {
    index.record(c.stamp, digest_of("racy"));
    EXPECT_FALSE(index.lookup(c.stamp)) << c.what;
    FileStamp cut = c.stamp;
    cut.size &= 0xffffffffU;
    EXPECT_FALSE(index.lookup(cut)) << c.what;
  }

  // Without a reference time nothing is trusted.
  StatIndex blind;
  blind.record(stamp(1, 0, 0), digest_of("old"));
  EXPECT_FALSE(blind.lookup(stamp(1, 0, 0)));
}

// A saved index keeps what its run met, and nothing of a file it did not
// meet; a file that is not an index is an empty one, replaced on save.
TEST(StatIndexTest, SavesWhatItsRunMetAndReadsBackOnlyAWholeIndex) {
  TempDir tmp;
  const std::filesystem::path file = tmp / "index";
  const std::int64_t reference = 1000 * k_second;
  // On the folder's own device: a loaded index trusts the file system whose
  // clock it read.
  const std::uint64_t device = device_of(tmp.path());
  ASSERT_NE(device, 0U);
  auto at = [&](std::uint64_t inode, std::int64_t mtime, std::int64_t ctime) {
    return FileStamp{device, inode, 10, mtime, ctime};
  };
  {
    StatIndex index(file, device, reference);
    for (std::uint64_t inode = 1; inode <= 5000; ++inode) {
      index.record(at(inode, inode, inode), digest_of(std::to_string(inode % 3)));
    }
    ASSERT_TRUE(index.save());
  }
  std::string saved = test::read_file(file);
  StatIndex loaded = StatIndex::load(file);
  EXPECT_EQ(loaded.lookup(at(4000, 4000, 4000)), digest_of("1"));
  EXPECT_EQ(loaded.lookup(at(9, 9, 9)), digest_of("0"));
  for (std::uint64_t inode = 1; inode <= 5000; ++inode) {
    ASSERT_TRUE(loaded.lookup(at(inode, inode, inode))) << inode;
  }
  // Every file met again as it was: nothing to write.
  ASSERT_TRUE(loaded.save());
  EXPECT_EQ(test::read_file(file), saved);

  // Only inode 9 met: the others are gone from the next save.
  StatIndex again = StatIndex::load(file);
  EXPECT_TRUE(again.lookup(at(9, 9, 9)));
  ASSERT_TRUE(again.save());
  StatIndex pruned = StatIndex::load(file);
  EXPECT_TRUE(pruned.lookup(at(9, 9, 9)));
  EXPECT_FALSE(pruned.lookup(at(4000, 4000, 4000)));

  for (std::string broken : {saved.substr(0, saved.size() - 1), std::string("not an index"), std::string()}) {
    write_file(file, broken);
    StatIndex read = StatIndex::load(file);
    EXPECT_FALSE(read.lookup(at(9, 9, 9))) << broken.size();
    ASSERT_TRUE(read.save());
    EXPECT_NE(test::read_file(file), broken);
  }
}

// Records met in any order, many more than one merge takes, answer from
// the run and from the saved file as a map of them would; once let go, the
// index answers nothing, records nothing and leaves its file alone.
TEST(StatIndexTest, RecordsInAnyOrderAnswerAsAMapUntilLetGo) {
  TempDir tmp;
  const std::filesystem::path file = tmp / "index";
  const std::uint64_t device = device_of(tmp.path());
  ASSERT_NE(device, 0U);
  auto at = [&](std::uint64_t inode) {
    const auto time = static_cast<std::int64_t>(inode % 997);
    return FileStamp{device, inode, inode % 5, time, time};
  };
  std::map<std::uint64_t, std::string> model;
  std::uint64_t state = 99;
  StatIndex index(file, device, 1000 * k_second);
  for (int step = 0; step < 60000; ++step) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t inode = (state >> 30) % 40000 + 1;
    // Thousands of contents, many shared: the digest table grows several times.
    const std::string text = std::to_string(step % 5003);
    index.record(at(inode), digest_of(text));
    model[inode] = text;
  }
  ASSERT_GT(model.size(), 30000U);
  auto answers_as_model = [&](StatIndex& checked) {
    for (std::uint64_t inode = 1; inode <= 40000; ++inode) {
      auto found = model.find(inode);
      std::optional<Digest> digest = checked.lookup(at(inode));
      if (found == model.end()) {
        ASSERT_FALSE(digest) << inode;
      } else {
        ASSERT_EQ(digest, digest_of(found->second)) << inode;
      }
    }
  };
  answers_as_model(index);
  ASSERT_TRUE(index.save());
  StatIndex loaded = StatIndex::load(file);
  answers_as_model(loaded);

  const std::string saved = test::read_file(file);
  loaded.release();
  EXPECT_FALSE(loaded.lookup(at(model.begin()->first)));
  loaded.record(at(50000), digest_of("late"));
  EXPECT_FALSE(loaded.lookup(at(50000)));
  ASSERT_TRUE(loaded.save());
  EXPECT_EQ(test::read_file(file), saved);
}

// An index whose entries are read on a thread of their own answers as one
// read first, from the first call of any thread on; a broken file is an
// empty index there too, replaced on save.
TEST(StatIndexTest, EntriesReadMeanwhileAnswerAsOnesReadFirst) {
  TempDir tmp;
  const std::filesystem::path file = tmp / "index";
  const std::uint64_t device = device_of(tmp.path());
  ASSERT_NE(device, 0U);
  auto at = [&](std::uint64_t inode) { return FileStamp{device, inode, 10, std::int64_t(inode), std::int64_t(inode)}; };
  {
    StatIndex index(file, device, 1000 * k_second);
    for (std::uint64_t inode = 1; inode <= 20000; ++inode) {
      index.record(at(inode), digest_of(std::to_string(inode % 5)));
    }
    ASSERT_TRUE(index.save());
  }
  const std::string saved = test::read_file(file);
  {
    auto index = std::make_unique<StatIndex>(StatIndex::unread(file));
    index->read_entries_meanwhile();
    std::vector<std::thread> threads;
    std::vector<int> found(4, 0);
    for (std::size_t lane = 0; lane < found.size(); ++lane) {
      threads.emplace_back([&, lane] {
        for (std::uint64_t inode = 1 + lane; inode <= 20000; inode += found.size()) {
          found[lane] += index->lookup(at(inode)) == digest_of(std::to_string(inode % 5)) ? 1 : 0;
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(found, (std::vector<int>{5000, 5000, 5000, 5000}));
    ASSERT_TRUE(index->save());
    EXPECT_EQ(test::read_file(file), saved);
  }
  // Destroyed while it still reads: nothing is left running.
  { StatIndex(StatIndex::unread(file)).read_entries_meanwhile(); }
  write_file(file, saved.substr(0, saved.size() - 1));
  auto broken = std::make_unique<StatIndex>(StatIndex::unread(file));
  broken->read_entries_meanwhile();
  EXPECT_FALSE(broken->lookup(at(9)));
  ASSERT_TRUE(broken->save());
  EXPECT_NE(test::read_file(file), saved.substr(0, saved.size() - 1));
}

// Through `hash_file`: the first read records a file older than the
// reference, the next takes its checksum from the index; an edit that
// keeps the size and the modification time still changes the change time.
TEST(StatIndexTest, HashFileReadsAFileOnlyWhenItsStampChanged) {
  TempDir tmp;
  const std::filesystem::path path = tmp / "file";
  write_file(path, "first");
  test::set_old_mtime(path);
  // The change time cannot be set back: a reference past it stands in for a
  // run that starts later.
  std::error_code ec;
  platform::fs::EntryStat entry = platform::fs::stat_entry(path, ec);
  ASSERT_FALSE(ec);
  StatIndex index(tmp / "index", entry.device, entry.ctime_ns + 1);
  StatIndexScope scope(index);
  EXPECT_EQ(*hash_file(path), *sha256_hex("first"));
  EXPECT_TRUE(index.lookup(stamp_of(entry)));

  struct timespec times[2];
  times[0].tv_sec = entry.mtime_ns / k_second;
  times[0].tv_nsec = entry.mtime_ns % k_second;
  times[1] = times[0];
  write_file(path, "other");
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  platform::fs::EntryStat edited = platform::fs::stat_entry(path, ec);
  ASSERT_EQ(edited.size, entry.size);
  ASSERT_EQ(edited.mtime_ns, entry.mtime_ns);
  EXPECT_EQ(*hash_file(path), *sha256_hex("other"));
}

// A tree digested again takes each unchanged file's checksum from the index
// and reads none: a wrong checksum recorded for one file's stamp shows in the
// digest. An edit that keeps the size and the modification time is still
// read, by its new change time.
TEST(StatIndexTest, TreeDigestReadsOnlyTheFilesWhoseStampChanged) {
  TempDir tmp;
  const std::filesystem::path root = tmp / "tree";
  write_file(root / "a.md", "first");
  write_file(root / "sub" / "b.md", "second");
  std::error_code ec;
  platform::fs::EntryStat a = platform::fs::stat_entry(root / "a.md", ec);
  ASSERT_FALSE(ec);
  platform::fs::EntryStat b = platform::fs::stat_entry(root / "sub" / "b.md", ec);
  ASSERT_FALSE(ec);
  auto read_whole = [&] {
    StatIndex blind;
    StatIndexScope none(blind);
    return **tree_digest(root, {});
  };
  const Digest original = read_whole();

  StatIndex index(tmp / "index", a.device, std::max(a.ctime_ns, b.ctime_ns) + 1);
  StatIndexScope scope(index);
  EXPECT_EQ(**tree_digest(root, {}), original);
  EXPECT_EQ(index.lookup(stamp_of(a)), digest_of("first"));
  EXPECT_EQ(index.lookup(stamp_of(b)), digest_of("second"));

  index.record(stamp_of(b), digest_of("recorded"));
  EXPECT_NE(**tree_digest(root, {}), original);

  struct timespec times[2];
  times[0].tv_sec = b.mtime_ns / k_second;
  times[0].tv_nsec = b.mtime_ns % k_second;
  times[1] = times[0];
  write_file(root / "sub" / "b.md", "edited");
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "sub" / "b.md").c_str(), times, 0), 0);
  const Digest edited = read_whole();
  EXPECT_NE(edited, original);
  EXPECT_EQ(**tree_digest(root, {}), edited);
}

// What a run noted of a file it wrote holds for that path text and that
// exact stamp only; the note is no record, saved or trusted by `lookup`.
TEST(StatIndexTest, ANoteOfAWrittenFileHoldsForItsPathAndStampAlone) {
  StatIndex index;
  const FileStamp written = stamp(1, 5 * k_second, 5 * k_second);
  index.note_written("/p/.kivo/skills/a/SKILL.md", written, digest_of("a"));
  EXPECT_EQ(index.written("/p/.kivo/skills/a/SKILL.md", written), digest_of("a"));
  EXPECT_FALSE(index.lookup(written));

  struct Case {
    const char* what;
    std::filesystem::path path;
    FileStamp stamp;
  };
  const std::filesystem::path path = "/p/.kivo/skills/a/SKILL.md";
  for (const Case& c : {Case{"another path", "/p/.claude/skills/a/SKILL.md", written},
                        Case{"the same file named otherwise", "/p/.kivo/skills/a/./SKILL.md", written},
                        Case{"another size", path, stamp(1, 5 * k_second, 5 * k_second, 11)},
                        Case{"another mtime", path, stamp(1, 5 * k_second + 1, 5 * k_second)},
                        Case{"another ctime", path, stamp(1, 5 * k_second, 5 * k_second + 1)},
                        Case{"another inode", path, stamp(2, 5 * k_second, 5 * k_second)},
                        Case{"another device", path, FileStamp{8, 1, 10, 5 * k_second, 5 * k_second}}}) {
    EXPECT_FALSE(index.written(c.path, c.stamp)) << c.what;
  }
  // A file written again at the path: the later note stands.
  const FileStamp rewritten = stamp(1, 6 * k_second, 6 * k_second);
  index.note_written(path, rewritten, digest_of("b"));
  EXPECT_FALSE(index.written(path, written));
  EXPECT_EQ(index.written(path, rewritten), digest_of("b"));
}

// The notes of the staged copies go at once when the store is installed;
// the others still answer. A file is noted by one step at a time: noted
// again by another, the later note stands, and dropping the earlier step
// leaves it.
TEST(StatIndexTest, DroppingTheStagedNotesLeavesTheOthers) {
  using By = StatIndex::WrittenBy;
  StatIndex index;
  const FileStamp staged = stamp(1, 5 * k_second, 5 * k_second);
  const FileStamp installed = stamp(2, 5 * k_second, 5 * k_second);
  // Inodes handed on between the steps' files, both ways.
  const FileStamp to_store = stamp(3, 5 * k_second, 5 * k_second);
  const FileStamp to_staging = stamp(4, 5 * k_second, 5 * k_second);
  index.note_written("/p/.kivo/staging/a/SKILL.md", staged, digest_of("a"), By::staging);
  index.note_written("/p/.kivo/skills/a/SKILL.md", installed, digest_of("a"));
  index.note_written("/p/.kivo/staging/b/SKILL.md", to_store, digest_of("old"), By::staging);
  index.note_written("/p/.kivo/skills/b/SKILL.md", to_store, digest_of("new"));
  index.note_written("/p/.kivo/skills/c/SKILL.md", to_staging, digest_of("old"));
  index.note_written("/p/.kivo/staging/c/SKILL.md", to_staging, digest_of("new"), By::staging);
  EXPECT_EQ(index.known("/p/.kivo/staging/a/SKILL.md", staged), digest_of("a"));
  EXPECT_FALSE(index.written("/p/.kivo/staging/b/SKILL.md", to_store));
  EXPECT_FALSE(index.written("/p/.kivo/skills/c/SKILL.md", to_staging));
  EXPECT_EQ(index.written("/p/.kivo/staging/c/SKILL.md", to_staging), digest_of("new"));

  index.forget_written(By::staging);
  EXPECT_FALSE(index.known("/p/.kivo/staging/a/SKILL.md", staged));
  EXPECT_EQ(index.known("/p/.kivo/skills/a/SKILL.md", installed), digest_of("a"));
  EXPECT_EQ(index.written("/p/.kivo/skills/b/SKILL.md", to_store), digest_of("new"));
  EXPECT_FALSE(index.written("/p/.kivo/skills/c/SKILL.md", to_staging));
  EXPECT_FALSE(index.written("/p/.kivo/staging/c/SKILL.md", to_staging));
  index.note_written("/p/.kivo/staging/a/SKILL.md", staged, digest_of("again"), By::staging);
  EXPECT_EQ(index.written("/p/.kivo/staging/a/SKILL.md", staged), digest_of("again"));
}

// Notes made and dropped one by one in a long mixed run, as the targets'
// copies are, answer exactly as a plain map of the same notes would.
TEST(StatIndexTest, NotesMadeAndDroppedInAnyOrderAnswerAsAMap) {
  StatIndex index;
  std::map<std::uint64_t, std::string> model;
  auto path_of = [](std::uint64_t inode) { return "/p/.claude/skills/" + std::to_string(inode); };
  auto stamp_for = [](std::uint64_t inode) { return stamp(inode, 5 * k_second, 5 * k_second); };
  std::uint64_t state = 12345;
  for (int step = 0; step < 20000; ++step) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Few inodes, dense and far apart, so that probes collide and wrap.
    const std::uint64_t inode = (state >> 33) % 3000 + ((state >> 20) & 1 ? 1ULL << 40 : 0);
    if ((state >> 40) % 3 == 0) {
      index.forget_written(path_of(inode), stamp_for(inode));
      model.erase(inode);
    } else {
      const std::string text = std::to_string(step);
      index.note_written(path_of(inode), stamp_for(inode), digest_of(text));
      model[inode] = text;
    }
  }
  std::size_t noted = 0;
  for (std::uint64_t low = 0; low < 3000; ++low) {
    const std::uint64_t far = low + (1ULL << 40);
    for (std::uint64_t inode : {low, far}) {
      auto found = model.find(inode);
      std::optional<Digest> written = index.written(path_of(inode), stamp_for(inode));
      if (found == model.end()) {
        EXPECT_FALSE(written) << inode;
      } else {
        ++noted;
        EXPECT_EQ(written, digest_of(found->second)) << inode;
      }
    }
  }
  EXPECT_GT(noted, 1000U);
}

// A copy made through `NotedCopies` is checksummed from its notes, taken
// under the paths the files have once moved into place, with the bytes
// each file was last written with; a file changed since, even keeping its
// size and modification time, is read again.
TEST(StatIndexTest, ACopyIsHashedFromItsNotesUntilAFileChanges) {
  TempDir tmp;
  const std::filesystem::path source = tmp / "source";
  write_file(source / "SKILL.md", "---\nname: a\n---\nBody.\n");
  write_file(source / "reference" / "notes.md", "notes");
  write_file(source / "agents" / "openai.yaml", "shipped: true\n");
  auto from_disk = [](const std::filesystem::path& dir) {
    StatIndex blind;
    StatIndexScope none(blind);
    return *hash_dir(dir, {});
  };
  auto stamp_at = [](const std::filesystem::path& path) {
    std::error_code ec;
    platform::fs::EntryStat entry = platform::fs::stat_entry(path, ec);
    EXPECT_FALSE(ec) << path;
    return stamp_of(entry);
  };

  StatIndex index;
  StatIndexScope scope(index);
  const std::filesystem::path installed = tmp / "store" / "a";
  {
    NotedCopies noted;
    ASSERT_TRUE(platform::fs::install_dir(source, installed, {}, noted.watch()));
  }
  EXPECT_EQ(index.written(installed / "reference" / "notes.md", stamp_at(installed / "reference" / "notes.md")),
            digest_of("notes"));
  EXPECT_EQ(*hash_dir(installed, {}), from_disk(installed));

  // The staged tree of a harness: a compiled file over the one the copy put
  // there is noted with the compiled bytes.
  compiler::variants::CompiledSkill compiled;
  compiled.files = {{"SKILL.md", "compiled\n"}, {"agents/openai.yaml", "policy: {}\n"}};
  const std::filesystem::path projected = tmp / "target" / "a";
  {
    NotedCopies noted;
    ASSERT_TRUE(compiler::variants::write_staged_skill(installed, projected, &compiled, noted.watch()));
  }
  EXPECT_EQ(test::read_file(projected / "agents" / "openai.yaml"), "policy: {}\n");
  EXPECT_EQ(index.written(projected / "agents" / "openai.yaml", stamp_at(projected / "agents" / "openai.yaml")),
            digest_of("policy: {}\n"));
  EXPECT_EQ(*hash_dir(projected, {}), from_disk(projected));

  // The notes are what the checksum takes, and what a copy of a noted file
  // takes instead of hashing the bytes it copies: a wrong one shows in both.
  const std::filesystem::path notes = installed / "reference" / "notes.md";
  index.note_written(notes, stamp_at(notes), digest_of("wrong"));
  EXPECT_NE(*hash_dir(installed, {}), from_disk(installed));
  const std::filesystem::path copied = tmp / "copy" / "a";
  {
    NotedCopies noted;
    ASSERT_TRUE(platform::fs::install_dir(installed, copied, {}, noted.watch()));
  }
  EXPECT_EQ(index.written(copied / "reference" / "notes.md", stamp_at(copied / "reference" / "notes.md")),
            digest_of("wrong"));

  // Changed behind the note, keeping its size and modification time: read
  // again, and hashed as it is copied.
  test::edit_keeping_size_and_mtime(notes);
  const std::string edited = test::read_file(notes);
  ASSERT_EQ(edited.size(), std::string("notes").size());
  ASSERT_NE(edited, "notes");
  EXPECT_EQ(*hash_dir(installed, {}), from_disk(installed));
  const std::filesystem::path recopied = tmp / "copy" / "b";
  {
    NotedCopies noted;
    ASSERT_TRUE(platform::fs::install_dir(installed, recopied, {}, noted.watch()));
  }
  EXPECT_EQ(index.written(recopied / "reference" / "notes.md", stamp_at(recopied / "reference" / "notes.md")),
            digest_of(edited));
  EXPECT_EQ(*hash_dir(recopied, {}), from_disk(recopied));
}

}  // namespace
}  // namespace kivo::hash
