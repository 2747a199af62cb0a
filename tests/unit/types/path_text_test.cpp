/*
 * Checks the text rules for paths and file names: folding separators, writing paths with slashes,
 * judging names before they become files, and finding a hook's folder in a command line. The
 * helpers differ in how much they tidy: comparison folds only backslashes, to_slash_text also
 * drops empty and inner "." components, and the hook search shortens doubled slashes. Name checks
 * count the bytes that are added to a name later, such as ".md".
 */
#include "types/path_text.hpp"

#include <gtest/gtest.h>

namespace kivo::types {
namespace {

// Nothing but the separator is folded. A trailing slash, a doubled slash, a leading "./" or
// another case still makes another path.
TEST(PathTextTest, SlashPathsEqualOnlyFoldsBackslashes) {
  EXPECT_TRUE(slash_paths_equal("a\\b", "a/b"));
  EXPECT_TRUE(slash_paths_equal("a\\b\\", "a/b/"));
  EXPECT_TRUE(slash_paths_equal("", ""));
  EXPECT_FALSE(slash_paths_equal("a/b", "a/b/"));
  EXPECT_FALSE(slash_paths_equal("a//b", "a/b"));
  EXPECT_FALSE(slash_paths_equal("A/b", "a/b"));
  EXPECT_FALSE(slash_paths_equal("./a", "a"));
}

TEST(PathTextTest, ToSlashTextJoinsComponents) {
  EXPECT_EQ(to_slash_text("skills/a/SKILL.md"), "skills/a/SKILL.md");
  EXPECT_EQ(to_slash_text("a//b"), "a/b");
  EXPECT_EQ(to_slash_text("a/./b/"), "a/b");
  // A leading "." stays while one inside the path is dropped, and ".." is never resolved.
  EXPECT_EQ(to_slash_text("./a"), "./a");
  EXPECT_EQ(to_slash_text("a/../b"), "a/../b");
  EXPECT_EQ(to_slash_text("/abs/x"), "/abs/x");
  // A byte that is not UTF-8 becomes U+FFFD, so the result is valid text but no longer names the
  // same file.
  EXPECT_EQ(to_slash_text("bad\xff/name"), "bad\xEF\xBF\xBD/name");
  EXPECT_EQ(to_slash_text(""), "");
}

TEST(PathTextTest, SerializeSlashPath) {
  EXPECT_EQ(serialize_slash_path("..\\vendor\\pkg"), "../vendor/pkg");
  EXPECT_EQ(serialize_slash_path("/abs/pkg"), "/abs/pkg");
}

TEST(PathTextTest, AgentFileNameCheck) {
  struct Case {
    const char* name;
    const char* message;  // null when accepted
  };
  // Control characters are judged first: "a\nb/c" is not blamed for its slash. The device name is
  // the part before the first dot, without trailing spaces and in any case, so "nul  .txt" is
  // refused. Only the digits 1 to 9 make a COM or LPT device, hence "COM0" and "com10" pass.
  // "con:x" is no device here, but its colon is refused. Of several bad characters the first is
  // named. An empty name passes this check.
  const Case cases[] = {
      {"reviewer", nullptr},
      {"com10", nullptr},
      {"console", nullptr},
      {"lpt0", nullptr},
      {"COM0", nullptr},
      {".hidden", nullptr},
      {"", nullptr},
      {"tab\there", "agent `tab\\there` holds a control character"},
      {"a\nb/c", "agent `a\\nb/c` holds a control character"},
      {"\x1b]0;x", "agent `\\u{1b}]0;x` holds a control character"},
      {"con", "agent `con` would create reserved Windows device filename `CON`"},
      {"CON.md", "agent `CON.md` would create reserved Windows device filename `CON`"},
      {"aux.backup", "agent `aux.backup` would create reserved Windows device filename `AUX`"},
      {"nul   ", "agent `nul   ` would create reserved Windows device filename `NUL`"},
      {"nul  .txt", "agent `nul  .txt` would create reserved Windows device filename `NUL`"},
      {"com1", "agent `com1` would create reserved Windows device filename `COM1`"},
      {"Lpt9.x", "agent `Lpt9.x` would create reserved Windows device filename `LPT9`"},
      {"prn", "agent `prn` would create reserved Windows device filename `PRN`"},
      {"con:x", "agent `con:x` contains portable filename-invalid character `:`"},
      {"a\"b", "agent `a\"b` contains portable filename-invalid character `\"`"},
      {"a*b?c", "agent `a*b?c` contains portable filename-invalid character `*`"},
      {"a/b", "agent `a/b` contains portable filename-invalid character `/`"},
      {"a\\b", "agent `a\\b` contains portable filename-invalid character `\\`"},
      {"<x>", "agent `<x>` contains portable filename-invalid character `<`"},
      {"x>", "agent `x>` contains portable filename-invalid character `>`"},
      {"a|b", "agent `a|b` contains portable filename-invalid character `|`"},
  };
  // "{name}.md" is the agent's file: 252 bytes of name at most.
  const std::string longest(252, 'a');
  // 252 bytes plus the 3 of ".md" are exactly 255; one more byte is refused.
  EXPECT_EQ(check_agent_file_name(longest), std::nullopt);
  EXPECT_EQ(check_agent_file_name(longest + "a"), "agent `" + longest + "a` makes a file name longer than 255 bytes");
  for (const Case& c : cases) {
    auto message = check_agent_file_name(c.name);
    if (c.message == nullptr) {
      EXPECT_EQ(message, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(message, std::optional<std::string>(c.message)) << c.name;
    }
  }
}

TEST(PathTextTest, FileNameFaultCountsWhatKivoAdds) {
  EXPECT_EQ(file_name_fault(std::string(255, 'a')), std::nullopt);
  EXPECT_EQ(file_name_fault(std::string(256, 'a')), NameFault::TooLong);
  // The second argument reserves bytes for a suffix: 250 plus the 5 of a folder backup fit, 251 do
  // not.
  EXPECT_EQ(file_name_fault(std::string(250, 'a'), k_folder_backup_bytes), std::nullopt);
  EXPECT_EQ(file_name_fault(std::string(251, 'a'), k_folder_backup_bytes), NameFault::TooLong);
  // This name is both too long and full of newlines; the control character is the fault reported.
  EXPECT_EQ(file_name_fault(std::string(300, '\n')), NameFault::ControlCharacter);
  // The explicit length keeps the NUL and the "b" in the string.
  EXPECT_EQ(file_name_fault(std::string("a\0b", 3)), NameFault::ControlCharacter);
  EXPECT_EQ(file_name_fault("caf\xc3\xa9"), std::nullopt);
  EXPECT_EQ(file_name_refusal("hook", "a\nb"), "hook `a\\nb` holds a control character");
}

// Backslashes count as slashes and doubled slashes are halved in one pass, then the hook's name
// must stand as a whole folder under "hooks". The slash after the name is what keeps "fmtx" from
// matching "fmt". With three slashes after "hooks" two remain, so the name no longer follows
// directly.
TEST(PathTextTest, CommandReferencesHook) {
  EXPECT_TRUE(command_references_hook("bash C:\\proj\\.claude\\hooks\\fmt\\run.sh", "fmt"));
  EXPECT_TRUE(command_references_hook("sh ./.claude/hooks/fmt/run.sh --fast", "fmt"));
  EXPECT_FALSE(command_references_hook("sh /x/hooks/fmtx/run.sh", "fmt"));
  EXPECT_FALSE(command_references_hook("sh /x/hooks/fmt", "fmt")) << "the name must be a directory";
  EXPECT_TRUE(command_references_hook("sh x///hooks/fmt/run.sh", "fmt")) << "three slashes become two";
  EXPECT_TRUE(command_references_hook("sh x//hooks//fmt//run.sh", "fmt"));
  EXPECT_FALSE(command_references_hook("sh x/hooks///fmt/run.sh", "fmt")) << "three slashes become two, not one";
}

}  // namespace
}  // namespace kivo::types
