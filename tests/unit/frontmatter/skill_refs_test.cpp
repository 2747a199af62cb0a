/*
 * Exercises how skill references are pulled out of YAML front matter, read from agent files,
 * compared with the skills on hand and rewritten under a rename map. Parsing tests go through
 * mapping_of; file tests build a temporary tree and look at what read_agent_skill_refs returns.
 * That function draws on state shared by the whole process: references remembered by content
 * digest, filled by earlier reads or by the file named to keep_skill_refs_at. Tests that need
 * bytes nobody has met yet therefore mix the temporary path into them. A stat stamp can stand in
 * for reading a file only while a StatIndexScope is alive.
 */
#include "frontmatter/skill_refs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "frontmatter/skill_field_issue.hpp"
#include "frontmatter/skill_refs_json.hpp"
#include "hash/sha256.hpp"
#include "hash/stat_index.hpp"
#include "platform/fs/entry.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "version.hpp"

#include <algorithm>

namespace kivo::frontmatter {
namespace {

using Strings = std::vector<std::string>;

// The yaml text has to end in a newline, or the closing fence would join its last line. A failed
// parse is recorded as a test failure and gives an empty mapping, so the caller can go on without
// touching an absent result.
yamlio::Mapping mapping_of(const std::string& yaml) {
  auto parsed = parse("---\n" + yaml + "---\n");
  EXPECT_TRUE(parsed) << yaml;
  return parsed ? parsed->mapping : yamlio::Mapping{};
}

// A bare string or a list counts as load; only the mapping form can fill available.
TEST(SkillRefsTest, SkillsFieldForms) {
  struct Case {
    const char* yaml;
    Strings load;
    Strings available;
  };
  // In `[a, 3, !t b, [c], c]` the number and the nested list are dropped and the tag on b is
  // ignored, so a, b, c remain, with c coming from the last item. A tag on the whole value has the
  // opposite effect: nothing is taken. The quoted "a, b" is one name and is not split at the
  // comma.
  const Case cases[] = {
      {"title: x\n", {}, {}},
      {"skills: review\n", {"review"}, {}},
      {"skills: \"a, b\"\n", {"a, b"}, {}},
      {"skills: [a, 3, !t b, [c], c]\n", {"a", "b", "c"}, {}},
      {"skills: {available: [x]}\n", {}, {"x"}},
      {"skills: {load: one, available: [x, y], other: [z]}\n", {"one"}, {"x", "y"}},
      {"skills: 5\n", {}, {}},
      {"skills: ~\n", {}, {}},
      {"skills: !t review\n", {}, {}},
      {"skills: !t {load: [a]}\n", {}, {}},
  };
  for (const Case& c : cases) {
    SkillRefs refs = skills_field(mapping_of(c.yaml));
    EXPECT_EQ(refs.load, c.load) << c.yaml;
    EXPECT_EQ(refs.available, c.available) << c.yaml;
  }
  // The flat list is load followed by available with duplicates kept, which is why b appears
  // twice.
  EXPECT_EQ(skill_refs(mapping_of("skills: {load: [a, b], available: [b, c]}\n")), (Strings{"a", "b", "b", "c"}));
}

TEST(SkillRefsTest, JsonFormListsBothKinds) {
  // The keys come out as available, then load, whatever their order in the YAML, while the items
  // keep their written order: b stays before a.
  EXPECT_EQ(
      test::json_text(skill_refs_value(skills_field(mapping_of("skills: {available: [b, a], load: [\"x\\\"y\"]}\n")))),
            R"({"available":["b","a"],"load":["x\"y"]})");
  // Both keys are present even when there is nothing to list.
  EXPECT_EQ(test::json_text(skill_refs_value(SkillRefs{})), R"({"available":[],"load":[]})");
}

// Names are related here when, ignoring case, one contains the other, in either direction:
// "Review" lies within "code-review", and "gitops" contains "git". With several matches the
// smallest name wins, so "code-review" comes before "reviewer".
TEST(SkillRefsTest, SuggestSimilarTakesTheAlphabeticallyFirstRelatedName) {
  EXPECT_EQ(suggest_similar("Review", {"reviewer", "code-review"}), "code-review");
  EXPECT_EQ(suggest_similar("gitops", {"git", "zz"}), "git");
  EXPECT_EQ(suggest_similar("xyz", {"abc", "def"}), std::nullopt);
  EXPECT_EQ(suggest_similar("x", {}), std::nullopt);
  // A capital sigma lowers to a different letter at the end of a word than inside it. Lowering
  // each character by itself would give the inner form and miss the match.
  EXPECT_EQ(suggest_similar("ΟΔΟΣ", {"zeta", "οδος-map"}), "οδος-map") << "full lower-casing with final sigma";
  // Byte order puts upper-case names first.
  EXPECT_EQ(suggest_similar("lint", {"lint-fix", "Lint"}), "Lint");
}

// Separates bad content from bad reads: malformed YAML gives an empty list, while a missing file,
// a directory or bytes that are not UTF-8 give an I/O error.
TEST(SkillRefsTest, ReadAgentSkillRefsFromFiles) {
  test::TempDir tmp;
  test::write_file(tmp / "a.md", "---\nskills: {load: [x], available: [y]}\n---\nprompt\n");
  test::write_file(tmp / "broken.md", "---\nskills: [x\n---\n");
  // The front matter is valid and only the body holds the stray bytes, so the whole file has to be
  // UTF-8, not just the block.
  test::write_file(tmp / "binary.md", "---\nskills: [x]\n---\n\xff\xfe");

  auto refs = read_agent_skill_refs(tmp / "a.md");
  ASSERT_TRUE(refs) << refs.error().message();
  EXPECT_EQ(*refs, (Strings{"x", "y"}));

  auto broken = read_agent_skill_refs(tmp / "broken.md");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->empty());

  auto missing = read_agent_skill_refs(tmp / "missing.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<AppError::Io>());
  EXPECT_EQ(missing.error().get_if<AppError::Io>()->source, std::errc::no_such_file_or_directory);

  // Read failures are the plain I/O error.
  auto directory = read_agent_skill_refs(tmp.path());
  ASSERT_FALSE(directory) << "a directory is no text";
  EXPECT_EQ(directory.error().message(), "I/O operation failed for <unknown>: Is a directory");
  auto binary = read_agent_skill_refs(tmp / "binary.md");
  ASSERT_FALSE(binary) << "not UTF-8 text";
  ASSERT_TRUE(binary.error().is<AppError::Io>());
  EXPECT_EQ(binary.error().get_if<AppError::Io>()->source, std::errc::illegal_byte_sequence);
  EXPECT_EQ(binary.error().get_if<AppError::Io>()->path, "<unknown>");
}

// A file the stat index knows is not read again for its references: they
// are the ones read before from bytes of that digest. A planted record shows
// it; without the index the file is read.
TEST(SkillRefsTest, AKnownFileGivesTheReferencesReadBeforeFromItsBytes) {
  test::TempDir tmp;
  const std::string first = "---\nskills: [first-read]\n---\n";
  test::write_file(tmp / "a.md", first);
  // This read makes the process remember the references for the digest of `first`; the planted
  // lookup further down depends on it.
  EXPECT_EQ(*read_agent_skill_refs(tmp / "a.md"), (Strings{"first-read"}));

  const std::filesystem::path other = tmp / "b.md";
  test::write_file(other, "---\nskills: [own]\n---\n");
  test::set_old_mtime(other);
  std::error_code ec;
  platform::fs::EntryStat entry = platform::fs::stat_entry(other, ec);
  ASSERT_FALSE(ec);
  // Establishes that the file itself says "own", so a different answer later can only have come
  // through a digest.
  EXPECT_EQ(*read_agent_skill_refs(other), (Strings{"own"}));
  {
    // The time given is one nanosecond past the file's ctime, so the entry is older than that
    // moment.
    hash::StatIndex index(tmp / "index", entry.device, entry.ctime_ns + 1);
    hash::StatIndexScope scope(index);
    // A deliberately false record: the stamp of b.md is tied to the digest of a.md's bytes. The
    // lookup goes from stamp to digest to remembered references and so returns "first-read".
    index.record(hash::stamp_of(entry), *hash::sha256_digest(first));
    EXPECT_EQ(*read_agent_skill_refs(other), (Strings{"first-read"}));
  }
  // The scope has ended, so the planted record no longer counts and the file's own bytes decide.
  EXPECT_EQ(*read_agent_skill_refs(other), (Strings{"own"}));
}

// Given the digest of a file's bytes, the references kept for it stand
// without a look at the file; an unknown digest has the file read.
TEST(SkillRefsTest, AGivenDigestKnownGivesItsReferencesWithoutARead) {
  test::TempDir tmp;
  // The temporary path at the end makes these bytes, and so their digest, particular to this test.
  const std::string kept = "---\nskills: [kept]\n---\n" + tmp.path().native();
  test::write_file(tmp / "kept.md", kept);
  ASSERT_EQ(*read_agent_skill_refs(tmp / "kept.md"), (Strings{"kept"}));
  // With the file gone, the next call can only answer from memory.
  std::filesystem::remove(tmp / "kept.md");
  EXPECT_EQ(*read_agent_skill_refs(tmp / "kept.md", *hash::sha256_digest(kept)), (Strings{"kept"}));
  // References are remembered by digest and not by path, so the same path without a digest is an
  // ordinary failed read.
  EXPECT_FALSE(read_agent_skill_refs(tmp / "kept.md"));

  test::write_file(tmp / "other.md", "---\nskills: [own]\n---\n");
  const hash::Digest unknown = *hash::sha256_digest("never read " + tmp.path().native());
  EXPECT_EQ(*read_agent_skill_refs(tmp / "other.md", unknown), (Strings{"own"}));
  // An unknown digest does not hide a failed read: the result is an error, not an empty list.
  EXPECT_FALSE(read_agent_skill_refs(tmp / "missing.md", unknown));
}

// Gives the digest in the text form that begins each entry of the memo file.
std::string digest_hex(std::string_view bytes) {
  std::string hex;
  hash::append_digest_hex(hex, *hash::sha256_digest(bytes));
  return hex;
}

// The two lines a memo file must start with: the format number and the program version. A
// difference in either one makes the whole file count for nothing.
std::string memo_header() { return std::string("kivo skill refs 1\nkivo ") + KIVO_VERSION_TEXT + "\n"; }

// The references kept at a file serve a later process: a file the stat index
// knows by the digest of bytes this process never read gets the references
// the memo file holds for them. A save keeps what was looked up or read since
// the load, and leaves out names a line cannot hold. A memo file with any
// line amiss, or of another version, gives nothing.
TEST(SkillRefsTest, KeptReferencesServeALaterRunAndOnlyWhatWasMetIsSaved) {
  test::TempDir tmp;
  const std::filesystem::path memo = tmp / "skill-refs";
  const std::filesystem::path agent = tmp / "agent.md";
  test::write_file(agent, "---\nskills: [own]\n---\n");
  test::set_old_mtime(agent);
  std::error_code ec;
  const platform::fs::EntryStat entry = platform::fs::stat_entry(agent, ec);
  ASSERT_FALSE(ec);
  // Bytes no other test reads, so that only the memo file can know them.
  const std::string planted = digest_hex(std::string("kept by an earlier run ") + memo.native());
  // An entry that is loaded but never asked for. It must be absent after the save.
  const std::string unmet = digest_hex(std::string("never looked up ") + memo.native());

  // What the agent reads as when the index knows it by the planted digest.
  auto read_as_planted = [&]() {
    // Each call plants the record afresh, so the outcome depends only on whether the planted
    // digest is known: if so, its kept references come back, and if not, agent.md is read and
    // gives "own".
    hash::StatIndex index(tmp / "index", entry.device, entry.ctime_ns + 1);
    hash::StatIndexScope scope(index);
    index.record(hash::stamp_of(entry), *hash::digest_of_hex(planted));
    return *read_agent_skill_refs(agent);
  };

  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  // An entry is the digest, then a tab before each name, then a newline. Two tabs in a row enclose
  // an empty name and a space belongs to the name, so this line reads as "kept", "", "x y".
  const std::string line = planted + "\tkept\t\tx y\n";
  // The file is taken whole or not at all. In "a digest amiss" the good line comes first and is
  // still refused, because the line after it has 63 hex digits instead of 64.
  const std::vector<Case> cases = {
      {"another format", "kivo skill refs 2\nkivo " KIVO_VERSION_TEXT "\n" + line, false},
      {"another version", "kivo skill refs 1\nkivo 0.0.0-other\n" + line, false},
      {"a line cut short", memo_header() + line.substr(0, line.size() - 1), false},
      {"a digest amiss", memo_header() + line + planted.substr(1) + "\n", false},
      {"a digest twice", memo_header() + line + line, false},
      {"a carriage return", memo_header() + planted + "\tkept\r\n", false},
      // Last: what a process has taken it keeps.
      {"a whole file", memo_header() + unmet + "\n" + line, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(memo, c.text);
    // Named again after each write, so that the text of this case is what gets loaded.
    keep_skill_refs_at(memo);
    EXPECT_EQ(read_as_planted(), c.taken ? (Strings{"kept", "", "x y"}) : (Strings{"own"}));
  }

  // Only the planted entry and what was read since the last load are saved.
  test::write_file(memo, memo_header() + unmet + "\n" + line);
  keep_skill_refs_at(memo);
  // More than a check: this lookup marks the planted entry as met, which is why the save below
  // keeps it.
  ASSERT_EQ(read_as_planted(), (Strings{"kept", "", "x y"}));
  // The file holds a backslash and a t inside double quotes, which YAML turns into a real tab.
  // Since a tab separates names in the memo file, this entry cannot be written there.
  const std::string tabbed = "---\nskills: [\"a\\tb\", c]\n---\n" + memo.native();
  test::write_file(tmp / "tabbed.md", tabbed);
  EXPECT_EQ(*read_agent_skill_refs(tmp / "tabbed.md"), (Strings{"a\tb", "c"}));
  const std::string plain = "---\nskills: [plain]\n---\n" + memo.native();
  test::write_file(tmp / "plain.md", plain);
  EXPECT_EQ(*read_agent_skill_refs(tmp / "plain.md"), (Strings{"plain"}));
  ASSERT_TRUE(save_kept_skill_refs());
  // Entries are saved in digest order. The digests depend on the temporary path, so the order of
  // these two is not fixed and has to be worked out here. The references of agent.md itself are
  // absent because its bytes were last read before the latest load.
  std::vector<std::string> lines = {line, digest_hex(plain) + "\tplain\n"};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(test::read_file(memo), memo_header() + lines[0] + lines[1]);

  // Nothing met anew and nothing dropped: the file stays as it is.
  keep_skill_refs_at(memo);
  ASSERT_EQ(read_as_planted(), (Strings{"kept", "", "x y"}));
  // With this lookup both entries in the file have been met, so a save has nothing to drop.
  EXPECT_EQ(*read_agent_skill_refs(tmp / "plain.md"), (Strings{"plain"}));
  // Removing the file makes a needless write visible, since it would bring the file back.
  std::filesystem::remove(memo);
  ASSERT_TRUE(save_kept_skill_refs());
  EXPECT_FALSE(std::filesystem::exists(memo));

  // Saves nowhere once no file is named.
  keep_skill_refs_at({});
  // Having no file named counts as success. It also leaves the process without a memo path into
  // this test's folder.
  EXPECT_TRUE(save_kept_skill_refs());
}

// Results follow the order of the agents and, within one agent, the order of its references. The
// agent whose file does not exist is passed over without an error.
TEST(SkillRefsTest, MissingSkillRefs) {
  test::TempDir tmp;
  test::write_file(tmp / "writer.md", "---\nskills: [review, lint, review, Docs]\n---\n");
  test::write_file(tmp / "planner.md", "---\nskills: {available: [plan]}\n---\n");
  std::vector<AgentFile> agents = {
      {"writer", tmp / "writer.md"}, {"ghost", tmp / "ghost.md"}, {"planner", tmp / "planner.md"}};

  auto found = missing_skill_refs(agents, {"lint", "docs-site"});
  // Four are missing: "review" twice, "Docs" and "plan". "lint" is available. "Docs" counts as
  // missing because a related name is only suggested, not accepted in its place.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].agent, "writer");
  EXPECT_EQ(found[0].skill, "review");
  EXPECT_EQ(found[0].suggestion, std::nullopt);
  EXPECT_EQ(found[1].skill, "review") << "reported once per reference";
  EXPECT_EQ(found[2].skill, "Docs");
  EXPECT_EQ(found[2].suggestion, "docs-site");
  EXPECT_EQ(found[3].agent, "planner");
  EXPECT_EQ(found[3].skill, "plan");

  // With nothing available "lint" is missing too, which makes five, and there is no name left to
  // suggest.
  auto none_available = missing_skill_refs(agents, {});
  ASSERT_EQ(none_available.size(), 5u);
  for (const MissingSkillRef& ref : none_available) {
    EXPECT_EQ(ref.suggestion, std::nullopt);
  }
}

TEST(SkillRefsTest, RewriteSkillRefsRenamesAndKeepsTheBody) {
  // The body holds a fence-like run of dashes, a carriage return and a byte that is not UTF-8. A
  // rewrite must pass it on byte for byte, although read_agent_skill_refs would refuse such a
  // file.
  const std::string body = "\nPrompt with --- inside\r\nand bytes \xff\n";
  RenameMap renames = {{"old", "new"}, {"same", "same"}};

  auto list = rewrite_skill_refs("---\nname: a\nskills: [old, keep, !t old, 3]\nmodel: x\n---\n" + body, renames);
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->has_value());
  // The block is rendered anew from its parsed values: the flow list becomes a block list and the
  // tagged "old" is renamed and loses its tag. The number and the other keys stay in their places.
  EXPECT_EQ(**list, "---\nname: a\nskills:\n  - new\n  - keep\n  - new\n  - 3\nmodel: x\n---\n" + body);

  auto single = rewrite_skill_refs("---\nskills: old\n---\n" + body, renames);
  ASSERT_TRUE(single && single->has_value());
  EXPECT_EQ(**single, "---\nskills: new\n---\n" + body);

  auto nested = rewrite_skill_refs("---\nskills:\n  load: old\n  available: [x, old]\n  other: old\n---\n", renames);
  ASSERT_TRUE(nested && nested->has_value());
  // Only load and available hold references, so "old" under another key is left alone. A single
  // string stays a string and does not become a list.
  EXPECT_EQ(**nested, "---\nskills:\n  load: new\n  available:\n    - x\n    - new\n  other: old\n---\n");

  auto self = rewrite_skill_refs("---\nskills: [same]   # comment\n---\n", renames);
  ASSERT_TRUE(self && self->has_value()) << "a self-rename still re-renders";
  // The YAML comment is gone because only parsed values are written back.
  EXPECT_EQ(**self, "---\nskills:\n  - same\n---\n");

  // Success without a value means there is nothing to rename, and the caller can leave the file as
  // it is. In turn: no name in the map, the name under another key, no front matter, a tag on the
  // whole value, and a number.
  for (const char* untouched : {"---\nskills: [keep]\n---\n", "---\nname: old\n---\n", "no block\n",
                                "---\nskills: !t old\n---\n", "---\nskills: 7\n---\n"}) {
    auto result = rewrite_skill_refs(untouched, renames);
    ASSERT_TRUE(result) << untouched;
    EXPECT_FALSE(result->has_value()) << untouched;
  }

  // Here malformed YAML is an error, unlike in read_agent_skill_refs, where it gives an empty
  // list.
  auto malformed = rewrite_skill_refs("---\nskills: [old\n---\n", renames);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, FrontmatterError::Kind::Malformed);
  EXPECT_EQ(malformed.error().message(),
            "malformed YAML frontmatter: line 3, column 1: end of sequence flow not found");
}

// Front matter forms the writer used to turn into text that no longer
// reads (or reads as something else): a rewrite keeps them intact.
TEST(SkillRefsTest, RewriteKeepsKeysAndTagsTheWriterOnceBroke) {
  RenameMap renames = {{"old", "new"}};
  // Two blocks have a sequence as a key, one tagged and one empty; the other two have values with
  // unusual tags.
  const char* blocks[] = {"? !a [a, b]\n: 1\n", "x: 1\n? []\n: 2\n", "tag: !a!b x\n",
                          "core: !<tag:yaml.org,2002:> x\n"};
  for (const char* block : blocks) {
    std::string text = std::string("---\n") + block + "skills: [old]\n---\nbody\n";
    auto rewritten = rewrite_skill_refs(text, renames);
    ASSERT_TRUE(rewritten && rewritten->has_value()) << block;
    auto before = parse(text);
    auto after = parse(**rewritten);
    ASSERT_TRUE(after) << **rewritten << "\n" << after.error().message();
    // Putting the old name back lets the two mappings be compared whole: if they are equal, the
    // rename was the only change.
    after->mapping.set("skills", yamlio::Value(yamlio::Sequence{yamlio::Value("old")}));
    EXPECT_EQ(after->mapping, before->mapping) << **rewritten;
    EXPECT_EQ(after->body, "body\n");
  }
}

// Agent files come from downloaded packages.
TEST(SkillRefsTest, AgentFileThatIsNoSmallRegularFileIsRefused) {
  test::TempDir tmp;
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // look at the file type first could hang here.
  ASSERT_EQ(::mkfifo((tmp / "fifo.md").c_str(), 0600), 0);
  // This device has no end, so reading it to end of file would not finish. It is reached through a
  // link, so the type of what the link points at matters.
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.md");
  for (const char* name : {"fifo.md", "zero.md"}) {
    auto refs = read_agent_skill_refs(tmp / name);
    ASSERT_FALSE(refs) << name;
    EXPECT_EQ(refs.error().message(), "read file failed for " + (tmp / name).string() +
                                          ": unsupported filesystem entry: " + (tmp / name).string());
  }
}

// "old" under skills stays although the map names it, because only the subagents key is renamed.
// The whole block is still rendered anew, so that list changes its style too.
TEST(SkillRefsTest, RewriteSubagentRefs) {
  RenameMap renames = {{"old", "new"}};
  auto list = rewrite_subagent_refs("---\nsubagents: [old, x]\nskills: [old]\n---\nbody", renames);
  ASSERT_TRUE(list && list->has_value());
  EXPECT_EQ(**list, "---\nsubagents:\n  - new\n  - x\nskills:\n  - old\n---\nbody");

  auto mapping = rewrite_subagent_refs("---\nsubagents: {load: [old]}\n---\n", renames);
  ASSERT_TRUE(mapping);
  EXPECT_FALSE(mapping->has_value()) << "only the skills key has the mapping form";
}

// Fixes the exact wording of the messages. RemovedField appears twice because its advice depends
// on which field was removed.
TEST(SkillRefsTest, SkillFieldIssueTexts) {
  EXPECT_EQ(SkillFieldIssue(SkillFieldIssue::InvalidValue{"name", "missing", "string"}).message(),
            "skill field `name` has invalid value `missing`; allowed: string");
  EXPECT_EQ(SkillFieldIssue(SkillFieldIssue::UnsupportedValue{"context", "fork", "inline"}).message(),
            "skill field `context` has unsupported value `fork`; expected: inline");
  EXPECT_EQ(SkillFieldIssue(SkillFieldIssue::RemovedField{"mcp_tools"}).message(),
            "skill field `mcp_tools` has been removed; use `mcp(server)` or `mcp(server/tool)` entries in `tools:` / "
            "`disallowed-tools:` instead");
  EXPECT_EQ(SkillFieldIssue(SkillFieldIssue::RemovedField{"invocable"}).message(),
            "skill field `invocable` has been removed; use `model-invocable` / `user-invocable` instead");
  EXPECT_EQ(SkillFieldIssue(SkillFieldIssue::NotCanonical{"allowed_tools", "tools"}).message(),
            "skill field `allowed_tools` is not canonical; use `tools` instead");
  EXPECT_EQ(SkillFieldIssue(SkillFieldIssue::Malformed{"frontmatter is not a YAML mapping"}).message(),
            "skill frontmatter is malformed; raw fallback used: frontmatter is not a YAML mapping");
}

}  // namespace
}  // namespace kivo::frontmatter
