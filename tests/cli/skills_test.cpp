/*
 * Runs `kivo skills` and its `list` and `show` forms as a child process and compares their exact
 * text, JSON and exit codes. The fixture installs four skills from two packages and writes the
 * lock, which must be on disk before the command runs. Expected tables are put together by line()
 * from cells padded by skills_cell(), so column widths are spelled out in each test. Further cases
 * add a second project as fallback, a skill with broken front matter, or a project with no skill.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/installed_project.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* k_skills_manifest =
    "[dependencies.pkg]\npath = \"../pkg\"\n\n[dependencies.other]\npath = \"../other\"\n";
// 7 characters, 11 bytes.
const std::string k_wide_name = "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9";

// `text` and spaces up to `width` characters, `chars` being its own count.
std::string skills_cell(const std::string& text, std::size_t chars, std::size_t width) {
  // The guard keeps the unsigned subtraction from wrapping when the text is longer than the
  // column. `beta` with 4 characters in a width of 11 gets 7 spaces; k_wide_name counts 7
  // characters and gets 4, although it is 11 bytes long.
  return text + std::string(width > chars ? width - chars : 0, ' ');
}

// Installs the skills out of name order, so a sorted listing cannot come from the order of
// installation, and varies type and model-invocable to give the filters something to separate.
class SkillsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    project.manifest(k_skills_manifest);
    project.skill("pkg", "beta",
                  {{"SKILL.md", "---\nname: beta\ndescription: Guards\ntype: guardrail\nmodel-invocable: false\n---\n"}});
    project.skill("pkg", "alpha",
                  {{"SKILL.md",
                    "---\nname: alpha\ndescription: First letters\ntype: reference\nuser-invocable: false\n"
                    "tools: [Read, Grep]\ndisallowed-tools: [Bash]\n---\nBody.\n"}});
    // Folder and front matter name differ here, which lets the tests tell a lookup by folder from
    // one by name.
    project.skill("other", "uni", {{"SKILL.md", "---\nname: " + k_wide_name + "\ndescription: Wide\n---\n"}});
    // Without front matter the name comes from the folder, type and description are empty, and the
    // skill counts as invocable by model and user.
    project.skill("other", "plain", {{"SKILL.md", "No front matter.\n"}});
    project.write_lock();
  }

  std::string skill_file(const stdfs::path& root, const std::string& dir) const {
    // The command prints source_path with the root resolved, so the expected path resolves it too,
    // in case the temporary directory lies behind a symlink.
    return (stdfs::canonical(root) / ".kivo/skills" / dir / "SKILL.md").string();
  }

  // One table line: TYPE 9 wide, NAME and SCOPE as given.
  static std::string line(const std::string& name, std::size_t name_chars, std::size_t name_width,
                          const std::string& type, const std::string& invocable, const std::string& scope,
                          std::size_t scope_width, const std::string& description) {
    // Columns are two spaces apart and the last is not padded. The fixed widths fit the longest
    // cells: `reference` and `guardrail` have 9 characters, the heading `M-INV` has 5. An empty
    // type still takes its 9 spaces.
    return skills_cell(name, name_chars, name_width) + "  " + skills_cell(type, type.size(), 9) + "  " +
           skills_cell(invocable, invocable.size(), 5) + "  " + skills_cell(scope, scope.size(), scope_width) + "  " +
           description + "\n";
  }

  TempDir tmp;
  InstalledProject project{tmp / "proj"};
};

TEST_F(SkillsCli, TheTableListsByNameWithByteWidthsAndCharacterFill) {
  RunResult r = project.kivo({"skills"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The NAME column is 11 wide because the longest name has 11 bytes, while the fill counts
  // characters: `alpha` gets 6 spaces, the wide name 4. That name comes last, as its first byte
  // sorts after the ASCII letters.
  EXPECT_EQ(r.out, line("NAME", 4, 11, "TYPE", "M-INV", "SCOPE", 5, "DESCRIPTION") +
                       line("alpha", 5, 11, "reference", "yes", "root", 5, "First letters") +
                       line("beta", 4, 11, "guardrail", "no", "root", 5, "Guards") +
                       line("plain", 5, 11, "", "yes", "root", 5, "") +
                       line(k_wide_name, 7, 11, "", "yes", "root", 5, "Wide"));
  // Without a sub-command, `skills` gives the same table as `skills list`.
  EXPECT_EQ(project.kivo({"skills", "list"}).out, r.out);
}

TEST_F(SkillsCli, FiltersApplyTogetherBeforeOrAfterTheSubCommand) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;  // in listed order; none prints "  no skills"
  };
  // Type and source are compared with case, so `Reference` and `Other` match nothing. Options on
  // both sides of `list` combine: pkg holds alpha and beta, beta is not model-invocable, and alpha
  // remains.
  const std::vector<Case> cases = {
      {{"skills", "--type", "reference"}, {"alpha"}},
      {{"skills", "list", "--type", "guardrail"}, {"beta"}},
      {{"skills", "--type", "Reference"}, {}},
      {{"skills", "--model-invocable"}, {"alpha", "plain", k_wide_name}},
      {{"skills", "--source", "other"}, {"plain", k_wide_name}},
      {{"skills", "--model-invocable", "list", "--source", "pkg"}, {"alpha"}},
      {{"skills", "--source", "Other"}, {}},
  };
  for (const Case& c : cases) {
    RunResult r = project.kivo(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args.back() << "\n" << r.err;
    if (c.names.empty()) {
      EXPECT_EQ(r.out, "  no skills\n") << c.args.back();
      continue;
    }
    std::vector<std::string> listed;
    // Starts after the header line, then takes the text up to the first space of each row, which
    // works because no name contains a space. After the last row `start` equals the size and the
    // loop ends.
    std::size_t start = r.out.find('\n') + 1;
    while (start < r.out.size()) {
      listed.push_back(r.out.substr(start, r.out.find(' ', start) - start));
      start = r.out.find('\n', start) + 1;
    }
    EXPECT_EQ(listed, c.names) << c.args.back();
  }
}

TEST_F(SkillsCli, TheProjectWinsOverItsFallbackInJson) {
  InstalledProject fallback{tmp / "fb"};
  fallback.manifest("");
  // Shares its name with the project's own alpha, so the two compete; gamma exists only in the
  // fallback.
  fallback.skill("shared", "alpha", {{"SKILL.md", "---\nname: alpha\ndescription: From the fallback\n---\n"}});
  fallback.skill("shared", "gamma", {{"SKILL.md", "---\nname: gamma\ndescription: Only there\ntype: principle\n---\n"}});
  fallback.write_lock();

  // The fallback's alpha also comes from `shared` but is not listed: the project's alpha hides it
  // before the source filter applies. Filtering first would let it through.
  RunResult r = project.kivo({"skills", "--json", "--fallback-root", (tmp / "fb").string(), "--source", "shared"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"skills\":[{\"description\":\"Only there\",\"model-invocable\":true,\"name\":\"gamma\","
                   "\"scope\":\"fallback\",\"source_path\":\"" + skill_file(tmp / "fb", "gamma") +
                       "\",\"type\":\"principle\"}]}\n");

  // The same name seen from the other side: description, scope and path are those of the project's
  // alpha.
  RunResult all = project.kivo({"skills", "--fallback-root", (tmp / "fb").string(), "--type", "reference", "--json"});
  EXPECT_EQ(all.out, "{\"skills\":[{\"description\":\"First letters\",\"model-invocable\":true,\"name\":\"alpha\","
                     "\"scope\":\"root\",\"source_path\":\"" + skill_file(tmp / "proj", "alpha") +
                         "\",\"type\":\"reference\"}]}\n");

  RunResult table = project.kivo({"skills", "--fallback-root", (tmp / "fb").string(), "--type", "principle"});
  // Widths follow the rows that are listed, not the installed skills: NAME shrinks to the 5
  // characters of `gamma`, and SCOPE grows to the 8 of `fallback`.
  EXPECT_EQ(table.out, line("NAME", 4, 5, "TYPE", "M-INV", "SCOPE", 8, "DESCRIPTION") +
                           line("gamma", 5, 5, "principle", "yes", "fallback", 8, "Only there"));
}

TEST_F(SkillsCli, ShowFindsByFolderOrNameIgnoringAsciiCase) {
  RunResult text = project.kivo({"skills", "show", "ALPHA"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // Tool names are printed in lower case, so `Read, Grep` becomes `read, grep`. A list the skill
  // does not set shows as `(none)`, where the JSON form gives an empty array.
  EXPECT_EQ(text.out, "name:          alpha\n"
                      "description:   First letters\n"
                      "type:          reference\n"
                      "model-invocable: true\n"
                      "user-invocable:  false\n"
                      "scope:         root\n"
                      "source_path:   " + skill_file(tmp / "proj", "alpha") + "\n"
                      "tools:          read, grep\n"
                      "disallowed-tools:          bash\n"
                      "tools-denied:          (none)\n");

  RunResult json = project.kivo({"skills", "show", "Plain", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"description\":\"\",\"disallowed-tools\":[],\"model-invocable\":true,\"name\":\"plain\","
                      "\"scope\":\"root\",\"source_path\":\"" + skill_file(tmp / "proj", "plain") +
                          "\",\"tools\":[],\"tools-denied\":[],\"type\":\"\",\"user-invocable\":true}\n");

  // The folder `uni` is found by its name; letters beyond ASCII keep their case.
  EXPECT_EQ(project.kivo({"skills", "show", "UNI"}).exit_code, 0);
  // A missing skill gives the same plain message on stderr with and without --json, and stdout
  // stays empty, so a caller has to look at the exit code before parsing.
  for (bool as_json : {false, true}) {
    std::vector<std::string> args = {"skills", "show", "nope"};
    if (as_json) {
      args.push_back("--json");
    }
    RunResult missing = project.kivo(args);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "error: skill `nope` not found\n");
  }
}

TEST_F(SkillsCli, UnreadableSkillsAreSkippedWithAWarning) {
  // The bracket opens a YAML list that is never closed, so the front matter cannot be parsed.
  project.skill("pkg", "broken", {{"SKILL.md", "---\nname: [unclosed\n---\n"}});
  project.write_lock();
  RunResult r = project.kivo({"skills", "--source", "pkg", "--type", "guardrail"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, line("NAME", 4, 4, "TYPE", "M-INV", "SCOPE", 5, "DESCRIPTION") +
                       line("beta", 4, 4, "guardrail", "no", "root", 5, "Guards"));
  // The warning appears although the listing asks for guardrails only: a skill's type is not known
  // until its front matter is read. Only the start is compared, as the rest is the parser's own
  // wording.
  EXPECT_TRUE(r.err.starts_with("warning: skipping " + skill_file(tmp / "proj", "broken") +
                                ": malformed YAML frontmatter: "))
      << r.err;

  // A broken skill in the same project does not stop another from being shown.
  RunResult show = project.kivo({"skills", "show", "beta"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("name:          beta\n")) << show.out;
}

// Builds its own project, because the fixture would install skills. The agent keeps the lock from
// being empty, and `show coder` must not find it, since an agent is not a skill.
TEST(SkillsEmptyCli, AProjectWithoutSkillsSaysSo) {
  TempDir tmp;
  InstalledProject project{tmp / "proj"};
  project.manifest("");
  project.agent("pkg", "coder", "---\nname: coder\n---\n");
  project.write_lock();
  EXPECT_EQ(project.kivo({"skills"}).out, "  no skills\n");
  EXPECT_EQ(project.kivo({"skills", "--json"}).out, "{\"skills\":[]}\n");
  RunResult show = project.kivo({"skills", "show", "coder"});
  EXPECT_EQ(show.exit_code, 1);
  EXPECT_EQ(show.err, "error: skill `coder` not found\n");
}

}  // namespace
}  // namespace kivo::test
