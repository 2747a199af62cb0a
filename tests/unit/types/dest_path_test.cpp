/*
 * Feeds raw path text to DestPath and SourceSubpath and checks that each either stores a
 * normalised relative path or gives a refusal. One table runs through both types, so they must
 * agree on every row's outcome and differ just in the wording of their messages. Where one text
 * breaks two rules, a control character is reported first and ".." comes before emptiness. The
 * later tests build on such paths: room for a folder's backup name, the place of a skill, and the
 * removal of recorded outputs.
 */
#include "types/dest_path.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "types/output_paths.hpp"

namespace kivo::types {
namespace {

using Refusal = RelativePathRefusal;

// A row either has a stored text or a refusal. The test reads the refusal only when stored is
// null, so its default on accepted rows has no effect.
struct DestPathCase {
  const char* input;
  const char* stored;  // null when refused
  Refusal refusal = Refusal::Empty;
};

// A drive prefix counts only at the start and only with a letter: "C:x" is absolute, while "1:x"
// and "a/C:/x" are kept. A name is an escape only when it is exactly "..", so "..." and "...b"
// pass. "//" is absolute although no name remains in it. "/a\x1b" and "../\t" each break two rules
// and fix that the control character wins.
const DestPathCase k_cases[] = {
    {"skills/a", "skills/a"},
    {"skills\\a\\b", "skills/a/b"},
    {"skills\\foo\\", "skills/foo"},
    {"a//b/./c/", "a/b/c"},
    {"./agents//x.md", "agents/x.md"},
    {"...", "..."},
    {"a/...b", "a/...b"},
    {". /x", ". /x"},
    {"1:x", "1:x"},
    {"a/C:/x", "a/C:/x"},
    {"", nullptr, Refusal::Empty},
    {".", nullptr, Refusal::Empty},
    {"./", nullptr, Refusal::Empty},
    {"./.", nullptr, Refusal::Empty},
    {"//", nullptr, Refusal::Absolute},
    {"/tmp/x", nullptr, Refusal::Absolute},
    {"\\tmp\\x", nullptr, Refusal::Absolute},
    {"C:", nullptr, Refusal::Absolute},
    {"c:/x", nullptr, Refusal::Absolute},
    {"Z:relative", nullptr, Refusal::Absolute},
    {"C:x", nullptr, Refusal::Absolute},
    {"../x", nullptr, Refusal::Escaping},
    {"a/../b", nullptr, Refusal::Escaping},
    {"a/..", nullptr, Refusal::Escaping},
    {"a\\..\\b", nullptr, Refusal::Escaping},
    {"skills/a\nb", nullptr, Refusal::ControlCharacter},
    {"/a\x1b", nullptr, Refusal::ControlCharacter},
    {"../\t", nullptr, Refusal::ControlCharacter},
    {"skills/a\xc2\x85", nullptr, Refusal::ControlCharacter},
};

TEST(DestPathTest, NormalisesOrRefusesEachText) {
  for (const DestPathCase& c : k_cases) {
    auto dest = DestPath::create(c.input);
    auto subpath = SourceSubpath::create(c.input);
    if (c.stored != nullptr) {
      // ASSERT stops here because the next line dereferences the result. The streamed error() is
      // evaluated only when the assertion fails, so a good result is never asked for its error.
      ASSERT_TRUE(dest) << c.input << ": " << dest.error().message();
      EXPECT_EQ(dest->str(), c.stored) << c.input;
      ASSERT_TRUE(subpath) << c.input;
      EXPECT_EQ(subpath->str(), c.stored) << c.input;
    } else {
      ASSERT_FALSE(dest) << c.input << " gave " << dest->str();
      EXPECT_EQ(dest.error().kind, c.refusal) << c.input;
      ASSERT_FALSE(subpath) << c.input;
      EXPECT_EQ(subpath.error().kind, c.refusal) << c.input;
    }
  }
}

// The messages quote the text with its own backslashes, not the normalised form, so a user finds
// what was typed. The empty refusal quotes nothing, even for "./", which is not empty before
// normalising.
TEST(DestPathTest, RefusalTextsQuoteTheInputAsGiven) {
  EXPECT_EQ(DestPath::create("").error().message(), "destination path cannot be empty");
  EXPECT_EQ(DestPath::create("./").error().message(), "destination path cannot be empty");
  EXPECT_EQ(DestPath::create("\\tmp\\x").error().message(),
            "destination path must be relative, got absolute value: \\tmp\\x");
  EXPECT_EQ(DestPath::create("a\\..\\b").error().message(), "destination path cannot escape target root: a\\..\\b");
  EXPECT_EQ(SourceSubpath::create("").error().message(), "subpath cannot be empty");
  EXPECT_EQ(SourceSubpath::create("C:\\pkg").error().message(), "subpath must be relative, got absolute value: C:\\pkg");
  EXPECT_EQ(SourceSubpath::create("../up").error().message(), "subpath cannot escape package root: ../up");

  EXPECT_EQ(DestPath::create(".").error().debug_string(), "Empty");
  EXPECT_EQ(DestPath::create("/x").error().debug_string(), "Absolute { input: \"/x\" }");
  // The debug form escapes its input: the five characters ..\"q become ..\\\"q between the quotes.
  EXPECT_EQ(SourceSubpath::create("..\\\"q").error().debug_string(), "Escaping { input: \"..\\\\\\\"q\" }");
}

// No system call could name these exactly, and their text would break the
// line of any message showing them.
TEST(DestPathTest, ControlCharactersAndOverlongNamesAreRefused) {
  // The length 10 is needed: built from the literal alone, the string would end at the NUL and
  // hold just "skills/a", which is accepted.
  const std::string nul("skills/a\0b", 10);
  EXPECT_EQ(DestPath::create(nul).error().message(), "destination path cannot hold control characters: skills/a\\u{0}b");
  EXPECT_EQ(SourceSubpath::create("a\nb").error().message(), "subpath cannot hold control characters: a\\nb");
  EXPECT_EQ(DestPath::create("a\nb").error().debug_string(), "ControlCharacter { input: \"a\nb\" }");
  // The limit holds for each name and not for the path: "skills/" plus 255 bytes is 262 bytes long
  // and passes.
  const std::string longest(255, 'n');
  EXPECT_EQ(DestPath::create("skills/" + longest)->str(), "skills/" + longest);
  // One more byte makes a name of 256. The "/x" after it shows that a name in the middle is
  // measured too, not just the last one.
  auto over = DestPath::create("skills/" + longest + "n/x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Refusal::NameTooLong);
  EXPECT_EQ(over.error().message(), "destination path cannot hold a name longer than 255 bytes: skills/" + longest + "n/x");
}

// A folder's backup name needs 5 more bytes: 250 + 5 = 255 just fits and 251 + 5 does not. The
// long name stands between "x" and "y", so the check cannot look at the last name alone. An agent
// file asks for no such room: 252 bytes plus ".md" are exactly 255.
TEST(DestPathTest, FoldersKeepRoomForTheirBackup) {
  const std::string longest(250, 'n');
  for (ItemKind kind : {ItemKind::Skill, ItemKind::Hook, ItemKind::BootstrapDoc}) {
    EXPECT_EQ(folder_backup_refusal(kind, *DestPath::create("x/" + longest + "/y")), std::nullopt);
    EXPECT_EQ(folder_backup_refusal(kind, *DestPath::create("x/" + longest + "n/y")),
              "name `" + longest + "n` makes a file name longer than 255 bytes");
  }
  // A file is written through a temporary of a name of its own.
  EXPECT_EQ(folder_backup_refusal(ItemKind::Agent, *DestPath::create("agents/" + std::string(252, 'n') + ".md")),
            std::nullopt);
}

// The error here is the bare kind, without the input or a message, so a caller that wants to quote
// the text must keep it.
TEST(DestPathTest, NormalizeRelativeReportsOnlyTheKind) {
  EXPECT_EQ(*normalize_relative("a\\b//c/."), "a/b/c");
  EXPECT_EQ(normalize_relative("/a").error(), Refusal::Absolute);
  EXPECT_EQ(normalize_relative("x/../y").error(), Refusal::Escaping);
  EXPECT_EQ(normalize_relative("").error(), Refusal::Empty);
  // ".." is found before the emptiness of what remains.
  EXPECT_EQ(normalize_relative("./..").error(), Refusal::Escaping);
}

TEST(DestPathTest, SkillDestinationOnlyForSkills) {
  auto review = skill_dest_path(ItemKind::Skill, "review");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->str(), "skills/review");
  for (ItemKind kind : {ItemKind::Agent, ItemKind::Hook, ItemKind::McpServer, ItemKind::BootstrapDoc}) {
    EXPECT_EQ(skill_dest_path(kind, "review"), std::nullopt);
  }
  // Names that would land somewhere else than their text says.
  for (const char* name : {"..", "../x", ".", "", "x/", "a/./b"}) {
    // Appending such a name to "skills/" and normalising would give another place: "" and "."
    // would name the skills folder itself, and "x/" would become "skills/x". They are refused
    // rather than tidied.
    EXPECT_EQ(skill_dest_path(ItemKind::Skill, name), std::nullopt) << name;
  }
}

TEST(DestPathTest, RemoveOutputsAtMatchesRootExactlyAndPathBySlashes) {
  // The lambda dereferences create() unchecked, so it may be given only texts that normalise.
  auto record = [](const char* root, const char* dest) {
    return OutputRecord{root, *DestPath::create(dest), OutputState::pending_deletion()};
  };
  std::vector<OutputRecord> outputs = {record(".kivo", "skills/a"), record(".claude", "skills/a"),
                                             record(".kivo", "skills/b"), record(".kivo", "skills/a"),
                                             record(".Kivo", "skills/a"), record(".kivo", "Skills/a")};
  // The entries at 0 and 3 go, since the backslash counts as a slash and duplicates are all
  // removed. The four left keep their order, which the indexes below rely on. Another case in the
  // root or in the path makes another output.
  remove_outputs_at(outputs, ".kivo", "skills\\a");
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[0].target_root, ".claude");
  EXPECT_EQ(outputs[1].dest_path.str(), "skills/b");
  EXPECT_EQ(outputs[2].target_root, ".Kivo");
  EXPECT_EQ(outputs[3].dest_path.str(), "Skills/a");
  // The argument is not normalised as stored paths are. A stored path has no trailing slash, so
  // this text can match none.
  remove_outputs_at(outputs, ".kivo", "skills/b/");
  EXPECT_EQ(outputs.size(), 4u) << "a trailing slash is another path";
}

}  // namespace
}  // namespace kivo::types
