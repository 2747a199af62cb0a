#include "hash/checksum.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/dir_copy.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_digest.hpp"
#include "platform/fs/entry.hpp"
#include "support/run_kivo.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "types/path_text.hpp"

namespace kivo::hash {
namespace {

using test::TempDir;
using test::write_file;

const std::string k_empty_checksum = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(*sha256_hex(""), k_empty_checksum);
  EXPECT_EQ(*sha256_hex("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Pieces smaller and larger than what the stream gathers before it calls
// the library, and a piece that fills it exactly: the digest is that of
// the bytes, however they were cut, also after a move and a second round.
TEST(Sha256Test, StreamFedInPiecesEqualsTheDigestOfTheWhole) {
  std::vector<std::size_t> cuts = {0, 1, 7, 1016, 1024, 1, 1023, 1025, 0, 4096, 3, 100000, 2048, 5};
  std::string whole;
  Result<Sha256Stream> stream = Sha256Stream::start();
  ASSERT_TRUE(stream);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::string piece(cuts[i], static_cast<char>('a' + i));
    whole += piece;
    stream->update(piece);
    if (i == cuts.size() / 2) {
      Sha256Stream moved = std::move(*stream);
      *stream = std::move(moved);
    }
  }
  EXPECT_EQ(stream->finish(), *sha256_digest(whole));
  stream->update("abc");
  EXPECT_EQ(checksum_text(stream->finish()),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(checksum_text(stream->finish()), k_empty_checksum);
}

TEST(Sha256Test, StreamedFileEqualsTheDigestOfItsBytes) {
  TempDir tmp;
  // Larger than the read buffer, and not a multiple of it.
  std::string bytes;
  for (unsigned i = 0; i < 700000; ++i) {
    bytes.push_back(static_cast<char>(i * 7919u % 251u));
  }
  write_file(tmp / "big.bin", bytes);
  write_file(tmp / "empty", "");
  Result<std::string> big = hash_file(tmp / "big.bin");
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, *sha256_hex(bytes));
  EXPECT_EQ(*hash_file(tmp / "empty"), k_empty_checksum);
}

TEST(Sha256Test, ACryptoLibraryThatCannotBeLoadedIsAnErrorNotAnExit) {
  TempDir tmp;
  write_file(tmp / "lib/libcrypto.so.3", "not a library");
  write_file(tmp / "file", "x");
  test::RunOptions options;
  options.env["LD_LIBRARY_PATH"] = (tmp / "lib").string();
  // The helper prints the error it got back and exits with 1; the library
  // itself must neither print nor end the process.
  test::RunResult r = test::run_program(KIVO_TEST_HELPER, {"hash", (tmp / "file").string()}, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "load shared library failed for libcrypto.so.3: " + (tmp / "lib/libcrypto.so.3").string() +
                       ": file too short\n");
}

TEST(HashDirTest, ManifestHasOneSlashJoinedLinePerFile) {
  TempDir tmp;
  write_file(tmp / "d/SKILL.md", "skill");
  write_file(tmp / "d/a/b.txt", "b");
  std::string manifest = "SKILL.md:" + *sha256_hex("skill") + "\n" + "a/b.txt:" + *sha256_hex("b") + "\n";
  // Sorted by bytes: 'S' (0x53) comes before 'a' (0x61).
  Result<std::string> checksum = hash_dir(tmp / "d", {});
  ASSERT_TRUE(checksum) << checksum.error().message();
  EXPECT_EQ(*checksum, *sha256_hex(manifest));
}

TEST(HashDirTest, IllFormedNamesAreWrittenAsSlashText) {
  TempDir tmp;
  std::filesystem::path relative = std::filesystem::path("sub") / "bad\xff.md";
  write_file(tmp / "d" / relative, "x");
  EXPECT_EQ(*hash_dir(tmp / "d", {}), *sha256_hex(types::to_slash_text(relative) + ":" + *sha256_hex("x") + "\n"));
  EXPECT_EQ(types::to_slash_text(relative), "sub/bad\xef\xbf\xbd.md");
}

// With a line break in a name, two different trees could list the same
// manifest lines: "a:sha256:<hex>\nb" next to nothing hashes like "a" next
// to "b". Hashing and copying refuse such a name.
TEST(HashDirTest, NamesWithLineBreaksAreRefused) {
  TempDir tmp;
  write_file(tmp / "plain/a", "x");
  write_file(tmp / "plain/b", "y");
  std::string forged = "a:" + *sha256_hex("x") + "\nb";
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"a forged manifest line", forged},
      {"a line feed", "x\ny"},
      {"a carriage return", "x\ry"},
      {"a trailing line feed", "x\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::path tree = tmp / "tree";
    std::filesystem::remove_all(tree);
    write_file(tree / "sub" / c.name, "y");
    std::string unsupported = "unsupported filesystem entry: " + (tree / "sub" / c.name).string();
    Result<std::string> hashed = hash_dir(tree, {});
    ASSERT_FALSE(hashed) << c.what;
    EXPECT_EQ(hashed.error().get_if<AppError::Io>()->detail, unsupported) << c.what;

    std::filesystem::remove_all(tmp / "copy");
    std::filesystem::create_directories(tmp / "copy");
    Result<void> copied = fs::copy_dir_recursive(tree, tmp / "copy", tree, {});
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error().get_if<AppError::Io>()->detail, unsupported) << c.what;
    EXPECT_FALSE(std::filesystem::exists(tmp / "copy/sub" / c.name)) << c.what;
  }
  EXPECT_TRUE(hash_dir(tmp / "plain", {}));
}

// Cut at the NUL, "d/a\0b" is "d/a": each entry of that folder, joined
// onto the longer path, was cut back to the folder and walked again.
TEST(HashDirTest, APathHoldingANulIsRefusedNotWalkedWithoutEnd) {
  TempDir tmp;
  write_file(tmp / "d/a/SKILL.md", "x");
  const std::filesystem::path cut = tmp / "d" / std::string("a\0b", 3);
  for (const Result<std::string>& hashed : {hash_dir(cut, {}), hash_path(cut, types::ItemKind::Skill),
                                            hash_path(cut, types::ItemKind::Agent)}) {
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().get_if<AppError::Io>()->source, std::make_error_code(std::errc::invalid_argument));
  }
  std::error_code error;
  EXPECT_EQ(platform::fs::lstat_entry(cut, error).kind, platform::fs::EntryKind::missing);
  EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST(HashDirTest, EmptyDirectoriesCountForNothing) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "d/empty");
  EXPECT_EQ(*hash_dir(tmp / "d", {}), k_empty_checksum);
  std::filesystem::create_directories(tmp / "d/another/deeper");
  EXPECT_EQ(*hash_dir(tmp / "d", {}), k_empty_checksum);
}

TEST(HashDirTest, OrderOfCreationDoesNotMatterButNamesDo) {
  TempDir tmp;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"z.md", "z"}, {"a/1.md", "1"}, {"a/b/2.md", "2"}, {"m.md", "m"}, {"a.md", "a"}};
  for (const auto& [path, text] : files) {
    write_file(tmp / "first" / path, text);
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    write_file(tmp / "second" / it->first, it->second);
  }
  EXPECT_EQ(*hash_dir(tmp / "first", {}), *hash_dir(tmp / "second", {}));
  std::filesystem::rename(tmp / "second/m.md", tmp / "second/n.md");
  EXPECT_NE(*hash_dir(tmp / "first", {}), *hash_dir(tmp / "second", {}));
}

TEST(HashDirTest, ProtectedNamesAreLeftOutOnlyAtTheTop) {
  TempDir tmp;
  write_file(tmp / "plain/SKILL.md", "s");
  write_file(tmp / "extra/SKILL.md", "s");
  write_file(tmp / "extra/.git/HEAD", "ref");
  write_file(tmp / "extra/kivo.toml", "[package]");
  EXPECT_EQ(*hash_dir(tmp / "extra", fs::k_protected_project_names), *hash_dir(tmp / "plain", {}));
  EXPECT_NE(*hash_dir(tmp / "extra", {}), *hash_dir(tmp / "plain", {}));
  write_file(tmp / "extra/sub/kivo.toml", "nested");
  EXPECT_NE(*hash_dir(tmp / "extra", fs::k_protected_project_names), *hash_dir(tmp / "plain", {}));
}

TEST(HashDirTest, LinksAreFollowedOnlyToFilesInsideTheDirectory) {
  TempDir tmp;
  write_file(tmp / "outside.txt", "secret");
  write_file(tmp / "d/real.md", "r");
  std::filesystem::create_symlink("real.md", tmp / "d/alias.md");
  std::string manifest = "alias.md:" + *sha256_hex("r") + "\n" + "real.md:" + *sha256_hex("r") + "\n";
  EXPECT_EQ(*hash_dir(tmp / "d", {}), *sha256_hex(manifest));

  std::filesystem::create_symlink(tmp / "outside.txt", tmp / "d/leak");
  Result<std::string> refused = hash_dir(tmp / "d", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "I/O operation failed for <unknown>: unsupported filesystem entry: " + (tmp / "d/leak").string());
}

TEST(HashDirTest, FifosAndFolderLinksFail) {
  TempDir tmp;
  write_file(tmp / "fifo/a.md", "a");
  ASSERT_EQ(::mkfifo((tmp / "fifo/pipe").c_str(), 0644), 0);
  Result<std::string> fifo = hash_dir(tmp / "fifo", {});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(),
            "I/O operation failed for <unknown>: unsupported filesystem entry: " + (tmp / "fifo/pipe").string());

  write_file(tmp / "dirlink/sub/a.md", "a");
  std::filesystem::create_directory_symlink("sub", tmp / "dirlink/alias");
  Result<std::string> linked = hash_dir(tmp / "dirlink", {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "I/O operation failed for <unknown>: Is a directory");
}

TEST(HashDirTest, FolderLinksAreRefusedAndCyclesNamedAsSuch) {
  struct Case {
    const char* name;
    const char* link;    // below the hashed directory
    const char* target;  // as written in the link
    bool cycle;
  };
  const std::vector<Case> cases = {
      {"back to the root", "sub/up", "..", true},
      {"to the folder it stands in", "sub/here", ".", true},
      {"absolute, to the root", "sub/deep/root", "", true},
      {"to a sibling folder", "sub/other", "../docs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "d/sub/deep/a.md", "a");
    write_file(tmp / "d/docs/b.md", "b");
    std::filesystem::path target = *c.target == '\0' ? tmp / "d" : std::filesystem::path(c.target);
    std::filesystem::create_directory_symlink(target, tmp / "d" / c.link);
    Result<std::string> refused = hash_dir(tmp / "d", {});
    ASSERT_FALSE(refused);
    // A cycle is refused as such; a link to another folder fails its read.
    std::string expected = c.cycle ? "unsupported filesystem entry: " + (tmp / "d" / c.link).string()
                                   : std::string("Is a directory");
    EXPECT_EQ(refused.error().message(), "I/O operation failed for <unknown>: " + expected);
  }
}

TEST(HashEntriesTest, TreeAndPairsAgreeWithTheWalk) {
  TempDir tmp;
  write_file(tmp / "d/b.md", "b");
  write_file(tmp / "d/a/c.md", "c");
  platform::fs::PathTree tree;
  platform::fs::path_tree_insert(tree, "b.md", *sha256_hex("b"));
  platform::fs::path_tree_insert(tree, "a/c.md", *sha256_hex("c"));
  EXPECT_EQ(*hash_entries(tree), *hash_dir(tmp / "d", {}));
  std::vector<FileEntry> pairs = {{"b.md", *sha256_hex("b")}, {"a/c.md", *sha256_hex("c")}};
  EXPECT_EQ(*hash_entries(pairs), *hash_dir(tmp / "d", {}));
}

// A folder's checksum taken from a listing of the tree around it is the
// one its own walk gives: names sharing a prefix with the folder ("skill-b",
// "skill.md") stay out, excluded names only at its top, and what the
// listing does not hold as a folder (or file) is none, never a guess.
TEST(TreeListingTest, ChecksumsOfItsPartsEqualTheirOwnWalks) {
  TempDir tmp;
  const std::filesystem::path root = tmp / "staged";
  write_file(root / "skills/skill/SKILL.md", "a");
  write_file(root / "skills/skill/reference/note.md", "b");
  write_file(root / "skills/skill/.git/x", "excluded at the top only");
  write_file(root / "skills/skill/deep/.git/y", "kept below the top");
  write_file(root / "skills/skill-b/SKILL.md", "c");
  write_file(root / "skills/skill.md", "d");
  write_file(root / "skills/skillz/SKILL.md", "e");
  write_file(root / "agents/helper.md", "f");
  write_file(root / "SKILL.md", "g");
  std::filesystem::create_directories(root / "skills/empty");
  std::optional<TreeListing> listing = *tree_listing(root);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->digest(), **tree_digest(root, {}));

  constexpr std::array<std::string_view, 1> k_git = {".git"};
  struct Case {
    const char* relative;
    std::span<const std::string_view> excluded;
  };
  for (const Case& c : {Case{"skills/skill", {}}, Case{"skills/skill", k_git}, Case{"./skills/skill-b", {}},
                        Case{"skills", {}}, Case{"skills/empty", {}}, Case{"", k_git}, Case{".", {}}}) {
    SCOPED_TRACE(c.relative);
    std::optional<std::string> listed = listing->dir_checksum(c.relative, c.excluded);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, *hash_dir(root / c.relative, c.excluded));
  }
  EXPECT_EQ(listing->file_checksum("agents/helper.md"), *hash_file(root / "agents/helper.md"));
  EXPECT_EQ(listing->file_checksum("./SKILL.md"), *hash_file(root / "SKILL.md"));
  for (const char* absent : {"skills/missing", "skills/skill.md", "skills/ski", "agents/helper"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(listing->dir_checksum(absent, {}));
  }
  for (const char* absent : {"agents", "agents/missing.md", "skills/skill"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(listing->file_checksum(absent));
  }
}

// A tree holding a link has no digest, and so no listing to answer for it.
TEST(TreeListingTest, NoneForATreeWithALink) {
  TempDir tmp;
  write_file(tmp / "staged/a.md", "a");
  std::filesystem::create_symlink("a.md", tmp / "staged/b.md");
  EXPECT_FALSE(*tree_listing(tmp / "staged"));
}

// A tree with more folders than its first listings may show before the walk
// takes more threads; what follows "skills" is listed on several.
void write_large_tree(const std::filesystem::path& root) {
  for (int i = 0; i < 140; ++i) {
    const std::filesystem::path skill = root / "skills" / ("s" + std::to_string(i));
    write_file(skill / "SKILL.md", "skill " + std::to_string(i));
    write_file(skill / "reference" / "note.md", "note " + std::to_string(i));
  }
  // Names whose byte order differs from the order of their joined paths
  // ("a-b" sorts before "a/x", yet "a" is walked first), bytes above 0x7f.
  for (const char* file : {"t/a/x/1.md", "t/a-b/2.md", "t/a.b/3.md", "t/ab/4.md", "t/a/y/z/5.md",
                           "t/\xc3\xa9t\xc3\xa9/6.md", "t/A/7.md", "z.md", ".git/8.md", "t/.git/9.md"}) {
    write_file(root / file, file);
  }
  std::filesystem::create_directories(root / "empty/inner");
}

// The walk on one thread, as a small tree always takes it, or on four.
template <class Walk>
auto on_threads(const char* threads, Walk walk) {
  test::ScopedEnv forced("KIVO_WALK_THREADS", threads);
  return walk();
}

TEST(TreeWalkTest, ALargeTreeListedOnThreadsGivesWhatOneThreadGives) {
  TempDir tmp;
  const std::filesystem::path root = tmp / "tree";
  write_large_tree(root);
  constexpr std::array<std::string_view, 1> k_git = {".git"};
  for (std::span<const std::string_view> excluded :
       {std::span<const std::string_view>(), std::span<const std::string_view>(k_git)}) {
    SCOPED_TRACE(excluded.size());
    auto digest = [&] { return tree_digest(root, excluded); };
    Result<std::optional<Digest>> one = on_threads("1", digest);
    Result<std::optional<Digest>> several = on_threads("4", digest);
    ASSERT_TRUE(one && *one && several && *several);
    EXPECT_EQ(**several, **one);
  }
  // Left out at the top only: the tree without its top ".git" has that digest.
  std::filesystem::copy(root, tmp / "copy", std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(tmp / "copy/.git");
  EXPECT_EQ(**on_threads("4", [&] { return tree_digest(tmp / "copy", {}); }),
            **on_threads("4", [&] { return tree_digest(root, k_git); }));
  Result<std::optional<TreeListing>> listing = on_threads("4", [&] { return tree_listing(root); });
  ASSERT_TRUE(listing && *listing);
  EXPECT_EQ((*listing)->digest(), **on_threads("1", [&] { return tree_digest(root, {}); }));
  for (const char* folder : {"", "skills", "skills/s17", "t", "t/a", "t/a-b", "t/\xc3\xa9t\xc3\xa9", "empty"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ((*listing)->dir_checksum(folder, k_git), *hash_dir(root / folder, k_git));
  }
  EXPECT_EQ((*listing)->file_checksum("t/a/y/z/5.md"), *hash_file(root / "t/a/y/z/5.md"));
}

// Makes the folders of `path` below `base`, each through the one above, so
// that `path` may be longer than a call can name. The deepest, open.
int make_deep(const std::filesystem::path& base, const std::filesystem::path& path) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::filesystem::path& name : path.lexically_relative(base)) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = inner;
  }
  return fd;
}

// `base` followed by folders of names `segment` bytes long, `length` bytes
// in all.
std::filesystem::path long_path(std::filesystem::path base, std::size_t length, std::size_t segment) {
  while (base.native().size() + 1 < length) {
    const std::size_t left = length - base.native().size() - 1;
    base /= std::string(left > 255 ? segment : left, 'd');
  }
  return base;
}

// Where the walk fails below `at`: a folder too deep to be listed, or a
// file too deep to be read in a folder that can be; the path it fails at.
// Short names make the walk meet it later.
enum class Failing { folder, file };
std::filesystem::path make_failing(const std::filesystem::path& at, Failing failing, std::size_t segment) {
  constexpr std::size_t k_path_max = 4096;  // with the NUL
  std::filesystem::create_directories(at);
  if (failing == Failing::folder) {
    const std::filesystem::path folder = long_path(at, k_path_max + 300, segment);
    ::close(make_deep(at, folder));
    const std::filesystem::path below = folder.lexically_relative(at);
    std::filesystem::path first = at;
    for (auto name = below.begin(); first.native().size() < k_path_max; ++name) {
      first /= *name;
    }
    return first;
  }
  const std::filesystem::path folder = long_path(at, k_path_max - 150, segment);
  const int fd = make_deep(at, folder);
  const std::string name(200, 'f');
  ::close(::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  return folder / name;
}

// Whatever the threads meet first, the walk ends at what one thread meets
// first, depth first by name: a failing entry, a link or a name with a line
// break. A failure is its error, a link or line break no digest. The first
// failure sits many folders deeper than the one after it.
TEST(TreeWalkTest, TheFirstEntryTheOneThreadWalkMeetsEndsIt) {
  enum class Odd { none, link, line_break };
  struct Case {
    const char* what;
    std::optional<Failing> first;  // in "x1", deep
    Odd odd;                       // in "x2", shallow
    Failing last;                  // in "x3"
  };
  const Case cases[] = {
      {"folder before file", Failing::folder, Odd::none, Failing::file},
      {"file before folder", Failing::file, Odd::none, Failing::folder},
      {"folder before folder", Failing::folder, Odd::none, Failing::folder},
      {"failure before a link", Failing::file, Odd::link, Failing::folder},
      {"a link before a failure", std::nullopt, Odd::link, Failing::folder},
      {"a line break before a failure", std::nullopt, Odd::line_break, Failing::file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::filesystem::path root = tmp / "tree";
    write_large_tree(root);
    std::optional<std::filesystem::path> failed;
    if (c.first) {
      failed = make_failing(root / "x1", *c.first, 20);
    }
    std::filesystem::create_directories(root / "x2");
    if (c.odd == Odd::link) {
      std::filesystem::create_symlink("z.md", root / "x2" / "link");
    } else if (c.odd == Odd::line_break) {
      write_file(root / "x2" / "line\nbreak", "x");
    }
    make_failing(root / "x3", c.last, 200);
    for (bool listing : {false, true}) {
      SCOPED_TRACE(listing);
      auto walk = [&]() -> Result<bool> {
        if (listing) {
          KIVO_TRY(std::optional<TreeListing> listed, tree_listing(root));
          return listed.has_value();
        }
        KIVO_TRY(std::optional<Digest> digest, tree_digest(root, {}));
        return digest.has_value();
      };
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        Result<bool> walked = on_threads(threads, walk);
        if (!failed) {
          ASSERT_TRUE(walked) << walked.error().message();
          EXPECT_FALSE(*walked);
          continue;
        }
        ASSERT_FALSE(walked);
        const AppError::Io* io = walked.error().get_if<AppError::Io>();
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->path, *failed);
        EXPECT_EQ(io->source, std::make_error_code(std::errc::filename_too_long));
      }
    }
  }
}

// A link deep in a large tree, in a folder the threads list.
TEST(TreeWalkTest, ALinkDeepInALargeTreeLeavesItWithoutDigest) {
  TempDir tmp;
  const std::filesystem::path root = tmp / "tree";
  write_large_tree(root);
  std::filesystem::create_symlink("SKILL.md", root / "skills/s99/reference/linked.md");
  EXPECT_FALSE(*on_threads("4", [&] { return tree_digest(root, {}); }));
  EXPECT_FALSE(*on_threads("4", [&] { return tree_listing(root); }));
}

TEST(HashPathTest, TheKindDecides) {
  TempDir tmp;
  write_file(tmp / "agent.md", "agent");
  write_file(tmp / "skill/SKILL.md", "s");
  EXPECT_EQ(*hash_path(tmp / "agent.md", types::ItemKind::Agent), *sha256_hex("agent"));
  EXPECT_EQ(*hash_path(tmp / "agent.md", types::ItemKind::McpServer), *sha256_hex("agent"));
  for (types::ItemKind kind : {types::ItemKind::Skill, types::ItemKind::Hook, types::ItemKind::BootstrapDoc}) {
    EXPECT_EQ(*hash_path(tmp / "skill", kind), *hash_dir(tmp / "skill", {}));
  }
  // Failures are plain I/O errors, without the place.
  Result<std::string> agent_dir = hash_path(tmp / "skill", types::ItemKind::Agent);
  ASSERT_FALSE(agent_dir);
  EXPECT_EQ(agent_dir.error().message(), "I/O operation failed for <unknown>: Is a directory");
  Result<std::string> skill_file = hash_path(tmp / "agent.md", types::ItemKind::Skill);
  ASSERT_FALSE(skill_file);
  EXPECT_EQ(skill_file.error().message(), "I/O operation failed for <unknown>: Not a directory");
}

TEST(InstalledChecksumTest, NoneForAnythingOdd) {
  TempDir tmp;
  write_file(tmp / "file.md", "f");
  write_file(tmp / "dir/a.md", "a");
  write_file(tmp / "linked/a.md", "a");
  std::filesystem::create_symlink("a.md", tmp / "linked/l");
  std::filesystem::create_symlink(tmp / "file.md", tmp / "link");
  std::filesystem::create_directory_symlink(tmp / "dir", tmp / "dir-link");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
  write_file(tmp / "with-fifo/a.md", "a");
  ASSERT_EQ(::mkfifo((tmp / "with-fifo/p").c_str(), 0644), 0);

  EXPECT_EQ(installed_checksum(tmp / "file.md"), *sha256_hex("f"));
  EXPECT_EQ(installed_checksum(tmp / "dir"), *hash_dir(tmp / "dir", {}));
  for (const char* odd : {"missing", "link", "dir-link", "linked", "pipe", "with-fifo"}) {
    SCOPED_TRACE(odd);
    EXPECT_EQ(installed_checksum(tmp / odd), std::nullopt);
  }
  EXPECT_TRUE(scan_dir(tmp / "dir"));
  EXPECT_FALSE(scan_dir(tmp / "linked"));
  EXPECT_FALSE(scan_dir(tmp / "with-fifo"));
  EXPECT_FALSE(scan_dir(tmp / "missing"));
}

}  // namespace
}  // namespace kivo::hash
