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

namespace kivo::frontmatter {
namespace {

using Strings = std::vector<std::string>;

yamlio::Mapping mapping_of(const std::string& yaml) {
  auto parsed = parse("---\n" + yaml + "---\n");
  EXPECT_TRUE(parsed) << yaml;
  return parsed ? parsed->mapping : yamlio::Mapping{};
}

TEST(SkillRefsTest, SkillsFieldForms) {
  struct Case {
    const char* yaml;
    Strings load;
    Strings available;
  };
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
  EXPECT_EQ(skill_refs(mapping_of("skills: {load: [a, b], available: [b, c]}\n")), (Strings{"a", "b", "b", "c"}));
}

TEST(SkillRefsTest, JsonFormListsBothKinds) {
  EXPECT_EQ(
      test::json_text(skill_refs_value(skills_field(mapping_of("skills: {available: [b, a], load: [\"x\\\"y\"]}\n")))),
            R"({"available":["b","a"],"load":["x\"y"]})");
  EXPECT_EQ(test::json_text(skill_refs_value(SkillRefs{})), R"({"available":[],"load":[]})");
}

TEST(SkillRefsTest, SuggestSimilarTakesTheAlphabeticallyFirstRelatedName) {
  EXPECT_EQ(suggest_similar("Review", {"reviewer", "code-review"}), "code-review");
  EXPECT_EQ(suggest_similar("gitops", {"git", "zz"}), "git");
  EXPECT_EQ(suggest_similar("xyz", {"abc", "def"}), std::nullopt);
  EXPECT_EQ(suggest_similar("x", {}), std::nullopt);
  EXPECT_EQ(suggest_similar("ΟΔΟΣ", {"zeta", "οδος-map"}), "οδος-map") << "full lower-casing with final sigma";
  // Byte order puts upper-case names first.
  EXPECT_EQ(suggest_similar("lint", {"lint-fix", "Lint"}), "Lint");
}

TEST(SkillRefsTest, ReadAgentSkillRefsFromFiles) {
  test::TempDir tmp;
  test::write_file(tmp / "a.md", "---\nskills: {load: [x], available: [y]}\n---\nprompt\n");
  test::write_file(tmp / "broken.md", "---\nskills: [x\n---\n");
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
  EXPECT_EQ(*read_agent_skill_refs(tmp / "a.md"), (Strings{"first-read"}));

  const std::filesystem::path other = tmp / "b.md";
  test::write_file(other, "---\nskills: [own]\n---\n");
  test::set_old_mtime(other);
  std::error_code ec;
  platform::fs::EntryStat entry = platform::fs::stat_entry(other, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(*read_agent_skill_refs(other), (Strings{"own"}));
  {
    hash::StatIndex index(tmp / "index", entry.device, entry.ctime_ns + 1);
    hash::StatIndexScope scope(index);
    index.record(hash::stamp_of(entry), *hash::sha256_digest(first));
    EXPECT_EQ(*read_agent_skill_refs(other), (Strings{"first-read"}));
  }
  EXPECT_EQ(*read_agent_skill_refs(other), (Strings{"own"}));
}

TEST(SkillRefsTest, MissingSkillRefs) {
  test::TempDir tmp;
  test::write_file(tmp / "writer.md", "---\nskills: [review, lint, review, Docs]\n---\n");
  test::write_file(tmp / "planner.md", "---\nskills: {available: [plan]}\n---\n");
  std::vector<AgentFile> agents = {
      {"writer", tmp / "writer.md"}, {"ghost", tmp / "ghost.md"}, {"planner", tmp / "planner.md"}};

  auto found = missing_skill_refs(agents, {"lint", "docs-site"});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].agent, "writer");
  EXPECT_EQ(found[0].skill, "review");
  EXPECT_EQ(found[0].suggestion, std::nullopt);
  EXPECT_EQ(found[1].skill, "review") << "reported once per reference";
  EXPECT_EQ(found[2].skill, "Docs");
  EXPECT_EQ(found[2].suggestion, "docs-site");
  EXPECT_EQ(found[3].agent, "planner");
  EXPECT_EQ(found[3].skill, "plan");

  auto none_available = missing_skill_refs(agents, {});
  ASSERT_EQ(none_available.size(), 5u);
  for (const MissingSkillRef& ref : none_available) {
    EXPECT_EQ(ref.suggestion, std::nullopt);
  }
}

TEST(SkillRefsTest, RewriteSkillRefsRenamesAndKeepsTheBody) {
  const std::string body = "\nPrompt with --- inside\r\nand bytes \xff\n";
  RenameMap renames = {{"old", "new"}, {"same", "same"}};

  auto list = rewrite_skill_refs("---\nname: a\nskills: [old, keep, !t old, 3]\nmodel: x\n---\n" + body, renames);
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->has_value());
  EXPECT_EQ(**list, "---\nname: a\nskills:\n  - new\n  - keep\n  - new\n  - 3\nmodel: x\n---\n" + body);

  auto single = rewrite_skill_refs("---\nskills: old\n---\n" + body, renames);
  ASSERT_TRUE(single && single->has_value());
  EXPECT_EQ(**single, "---\nskills: new\n---\n" + body);

  auto nested = rewrite_skill_refs("---\nskills:\n  load: old\n  available: [x, old]\n  other: old\n---\n", renames);
  ASSERT_TRUE(nested && nested->has_value());
  EXPECT_EQ(**nested, "---\nskills:\n  load: new\n  available:\n    - x\n    - new\n  other: old\n---\n");

  auto self = rewrite_skill_refs("---\nskills: [same]   # comment\n---\n", renames);
  ASSERT_TRUE(self && self->has_value()) << "a self-rename still re-renders";
  EXPECT_EQ(**self, "---\nskills:\n  - same\n---\n");

  for (const char* untouched : {"---\nskills: [keep]\n---\n", "---\nname: old\n---\n", "no block\n",
                                "---\nskills: !t old\n---\n", "---\nskills: 7\n---\n"}) {
    auto result = rewrite_skill_refs(untouched, renames);
    ASSERT_TRUE(result) << untouched;
    EXPECT_FALSE(result->has_value()) << untouched;
  }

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
  const char* blocks[] = {"? !a [a, b]\n: 1\n", "x: 1\n? []\n: 2\n", "tag: !a!b x\n",
                          "core: !<tag:yaml.org,2002:> x\n"};
  for (const char* block : blocks) {
    std::string text = std::string("---\n") + block + "skills: [old]\n---\nbody\n";
    auto rewritten = rewrite_skill_refs(text, renames);
    ASSERT_TRUE(rewritten && rewritten->has_value()) << block;
    auto before = parse(text);
    auto after = parse(**rewritten);
    ASSERT_TRUE(after) << **rewritten << "\n" << after.error().message();
    after->mapping.set("skills", yamlio::Value(yamlio::Sequence{yamlio::Value("old")}));
    EXPECT_EQ(after->mapping, before->mapping) << **rewritten;
    EXPECT_EQ(after->body, "body\n");
  }
}

// Agent files come from downloaded packages.
TEST(SkillRefsTest, AgentFileThatIsNoSmallRegularFileIsRefused) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo.md").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.md");
  for (const char* name : {"fifo.md", "zero.md"}) {
    auto refs = read_agent_skill_refs(tmp / name);
    ASSERT_FALSE(refs) << name;
    EXPECT_EQ(refs.error().message(), "read file failed for " + (tmp / name).string() +
                                          ": unsupported filesystem entry: " + (tmp / name).string());
  }
}

TEST(SkillRefsTest, RewriteSubagentRefs) {
  RenameMap renames = {{"old", "new"}};
  auto list = rewrite_subagent_refs("---\nsubagents: [old, x]\nskills: [old]\n---\nbody", renames);
  ASSERT_TRUE(list && list->has_value());
  EXPECT_EQ(**list, "---\nsubagents:\n  - new\n  - x\nskills:\n  - old\n---\nbody");

  auto mapping = rewrite_subagent_refs("---\nsubagents: {load: [old]}\n---\n", renames);
  ASSERT_TRUE(mapping);
  EXPECT_FALSE(mapping->has_value()) << "only the skills key has the mapping form";
}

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
