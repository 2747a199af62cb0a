/*
 * Checks how files reach the staging folder: which kind of front matter a file is read as, when
 * its text is re-rendered or copied byte for byte, and when an existing copy is kept. StagingTest
 * copies whole trees through stage_copy_tree, and goes through stage_package where reuse of an
 * earlier copy matters; StageLocalItemTest stages single items of the project. Overlays and
 * renames are fixture state passed into each call, and diagnostics pile up across calls unless a
 * test clears or replaces them. A kept copy is told from a new one by its inode number, since
 * equal text would prove nothing. The last test covers the scan for conflict markers.
 */
#include "sync/stage_copy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "sync/stage_local.hpp"
#include "sync/stage_package.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;

// Under the Claude dialect, agents rename `disallowedTools` and every other
// front-matter kind turns `disable-model-invocation` into invocability: the
// staged text shows which kind a file was staged as.
constexpr std::string_view k_dialect_probe =
    "---\ndisallowedTools: Bash\ndisable-model-invocation: true\n---\nbody\n";

// Asks for the agent key in its new spelling and for the other key untouched. A probe copied
// without change fails both this check and the next one, so it cannot pass for either kind.
bool staged_as_agent(const std::string& text) {
  return text.find("disallowed-tools") != std::string::npos && text.find("disable-model-invocation") != std::string::npos;
}
// The mirror image: the invocation key is converted and negated, from a true "disable" to a false
// "invocable", while the agent key keeps its spelling.
bool staged_as_skill_like(const std::string& text) {
  return text.find("model-invocable: false") != std::string::npos && text.find("disallowedTools") != std::string::npos;
}

class StagingTest : public ::testing::Test {
 protected:
  // Stages into the same `staged` folder on each call. The name is the package's, used for a skill
  // at the root that gives no name of its own.
  Result<void> stage_tree(const stdfs::path& tree, types::Dialect dialect = types::Dialect::Claude,
                          const std::string& name = "pkg") {
    return stage_copy_tree(tree, staged, dialect, overlays, renames, name, diagnostics);
  }

  test::TempDir tmp;
  stdfs::path source = tmp / "src";
  stdfs::path staged = tmp / "staging/pkg/claude";
  config::SkillOverlays overlays;
  // Pairs of old and new item paths. They affect the name a skill's overlay is looked up by, not
  // where the file is staged.
  std::vector<std::pair<std::string, std::string>> renames;
  Diagnostics diagnostics;
};

// Case matters, so skill.md is an ordinary agent document and README.MD has no kind. The last
// extension decides for a.b.md, while .md alone is a file name without an extension.
TEST(FrontMatterKindTest, ClassifiesByExactNameAndExtension) {
  using K = types::ItemKind;
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"SKILL.md", K::Skill},     {"BOOTSTRAP.md", K::BootstrapDoc}, {"notes.mdc", K::Skill},
      {"README.md", K::Agent},    {"skill.md", K::Agent},            {"a.b.md", K::Agent},
      {"README.MD", std::nullopt}, {"notes.MDC", std::nullopt},       {".md", std::nullopt},
      {"md", std::nullopt},       {"hook.toml", std::nullopt},       {"run.sh", std::nullopt},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(front_matter_kind(name), kind) << name;
  }
}

TEST_F(StagingTest, EachFileIsStagedByItsClassification) {
  // The same text goes in under each name, so differences between the staged files come from the
  // names alone. The folder plays no part: skill.md inside a skill's folder is still treated as an
  // agent.
  for (const char* name : {"skills/a/SKILL.md", "BOOTSTRAP.md", "rules/x.mdc", "README.md", "skills/a/skill.md",
                           "README.MD", "notes.txt"}) {
    test::write_file(source / name, k_dialect_probe);
  }
  ASSERT_TRUE(stage_tree(source));
  EXPECT_TRUE(staged_as_skill_like(test::read_file(staged / "skills/a/SKILL.md")));
  EXPECT_TRUE(staged_as_skill_like(test::read_file(staged / "BOOTSTRAP.md")));
  EXPECT_TRUE(staged_as_skill_like(test::read_file(staged / "rules/x.mdc")));
  EXPECT_TRUE(staged_as_agent(test::read_file(staged / "README.md")));
  EXPECT_TRUE(staged_as_agent(test::read_file(staged / "skills/a/skill.md")));
  // Files without a kind are copied as raw bytes, front matter included.
  EXPECT_EQ(test::read_file(staged / "README.MD"), k_dialect_probe);
  EXPECT_EQ(test::read_file(staged / "notes.txt"), k_dialect_probe);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(StagingTest, UnchangedFrontMatterIsCopiedByteForByte) {
  // Line endings, quoting, comments and key order would all be lost to a re-render.
  const std::string crlf = "---\r\nname: 'lint'   # keep\r\ndescription: \"x\"\r\n---\r\nbody\r\n";
  const std::string plain = "no front matter at all\n";
  test::write_file(source / "skills/lint/SKILL.md", crlf);
  test::write_file(source / "agents/a.md", plain);
  test::write_file(source / "bin/run.md", "---\nname: run\n---\n");
  ::chmod((source / "bin/run.md").c_str(), 0750);
  // The native dialect has nothing to convert, so a file here would change only if staging
  // re-rendered without need.
  ASSERT_TRUE(stage_tree(source, types::Dialect::KivoNative));
  EXPECT_EQ(test::read_file(staged / "skills/lint/SKILL.md"), crlf);
  EXPECT_EQ(test::read_file(staged / "agents/a.md"), plain);
  // Markdown is read and written as text instead of being copied as a plain file, so its mode has
  // to be carried over separately.
  EXPECT_EQ(test::mode_of(staged / "bin/run.md") & 0777, 0750u);
}

// The skill lies in the folder lint, the rename makes it checks, and the overlay is found under
// checks. The file itself is still staged at skills/lint.
TEST_F(StagingTest, AnOverlayReRendersTheSkillUnderItsDerivedName) {
  config::SkillOverlay overlay;
  overlay.description = "from the manifest";
  overlays.insert_or_assign("checks", overlay);
  // A bare overlay sets nothing and changes nothing.
  overlays.insert_or_assign("other", config::SkillOverlay{});
  renames = {{"skills/lint", "skills/checks"}};
  const std::string text = "---\r\nname: lint\r\ndescription: upstream\r\n---\r\nbody\r\n";
  test::write_file(source / "skills/lint/SKILL.md", text);
  test::write_file(source / "skills/other/SKILL.md", text);
  ASSERT_TRUE(stage_tree(source, types::Dialect::KivoNative));
  std::string rendered = test::read_file(staged / "skills/lint/SKILL.md");
  // Re-rendering writes the block with plain newlines, even though the source used CRLF.
  EXPECT_TRUE(rendered.starts_with("---\n")) << rendered;
  EXPECT_NE(rendered.find("description: from the manifest\n"), std::string::npos) << rendered;
  EXPECT_EQ(rendered.find("upstream"), std::string::npos) << rendered;
  // Only the block is rendered; the body after it keeps its own line endings.
  EXPECT_TRUE(rendered.ends_with("---\nbody\r\n")) << rendered;
  EXPECT_EQ(test::read_file(staged / "skills/other/SKILL.md"), text);
}

// A noncharacter cannot be written back in quotes. From a package, the block
// does not read and the file is copied as it is; from an overlay of the
// configuration, staging stops with the reason instead of aborting.
TEST_F(StagingTest, ANoncharacterIsCopiedFromAPackageAndRefusedFromAnOverlay) {
  // The doubled backslash puts a YAML escape into the file, not the character itself, so the
  // problem shows up when the block is parsed.
  const std::string odd = "---\nname: odd\ndescription: \"odd: \\uFFFF #x\"\ndisallowedTools: Bash\n---\nbody\n";
  test::write_file(source / "agents/odd.md", odd);
  ASSERT_TRUE(stage_tree(source));
  // The text also holds a key this dialect would rename. That it is unchanged shows the whole
  // block was left alone.
  EXPECT_EQ(test::read_file(staged / "agents/odd.md"), odd);

  config::SkillOverlay overlay;
  // The three bytes are U+FFFF in UTF-8, so here the character itself arrives through the
  // configuration.
  overlay.description = "odd: \xef\xbf\xbf #x";
  overlays.insert_or_assign("lint", overlay);
  test::write_file(source / "skills/lint/SKILL.md", "---\nname: lint\ndescription: upstream\n---\nbody\n");
  // In the native dialect the overlay is the one reason to render this block, so the failure can
  // be put down to it.
  Result<void> staged_tree = stage_tree(source, types::Dialect::KivoNative);
  ASSERT_FALSE(staged_tree);
  EXPECT_NE(staged_tree.error().message().find("cannot write the front matter of "), std::string::npos)
      << staged_tree.error().message();
  EXPECT_NE(staged_tree.error().message().find("SKILL.md: text holds the noncharacter U+FFFF"), std::string::npos)
      << staged_tree.error().message();
}

TEST_F(StagingTest, AMalformedBlockIsCopiedUnchangedWithoutADiagnostic) {
  // Has a key that would be renamed if the block could be parsed, so a partial repair would show
  // up as a difference.
  const std::string broken = "---\ndisallowedTools: [unclosed\n---\nbody\n";
  test::write_file(source / "agents/a.md", broken);
  ASSERT_TRUE(stage_tree(source));
  EXPECT_EQ(test::read_file(staged / "agents/a.md"), broken);
  EXPECT_TRUE(diagnostics.empty());
}

// The name in the front matter comes first, here checker in the folder lint. The root skill has
// neither a name nor a folder of its own and falls back to the package's name.
TEST_F(StagingTest, NativeSkillsAreCheckedUnderTheirBestKnownName) {
  const std::string no_description = "---\nallowed_tools: [Read]\n---\nbody\n";
  test::write_file(source / "SKILL.md", no_description);
  test::write_file(source / "skills/lint/SKILL.md", "---\nname: checker\ndescription: d\nallowed_tools: [Read]\n---\n");
  test::write_file(source / "skills/ok/SKILL.md", "---\ndescription: fine\n---\n");
  // A block that does not parse adds no message at this stage, and the agent below is not checked
  // although it has the same odd key.
  test::write_file(source / "skills/broken/SKILL.md", "---\ndescription: [unclosed\n---\n");
  test::write_file(source / "agents/a.md", no_description);
  ASSERT_TRUE(stage_tree(source, types::Dialect::KivoNative, "pkg"));
  std::vector<std::string> messages;
  for (const Diagnostic& d : diagnostics) {
    messages.push_back(d.code + " " + d.message);
  }
  const std::string not_canonical = "skill field `allowed_tools` is not canonical; use `tools:` instead";
  // The root skill goes by the package's name; the lint folder's skill by its own.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "skill-schema-error skill `pkg`: skill field `description` has invalid value `missing`; "
                          "allowed: string",
                          "skill-schema-warning skill `pkg`: " + not_canonical,
                          "skill-schema-warning skill `checker`: " + not_canonical,
                      }));
  // A skill without issues is staged as written.
  EXPECT_EQ(test::read_file(staged / "skills/ok/SKILL.md"), "---\ndescription: fine\n---\n");

  // Other dialects are normalised, not checked.
  diagnostics.clear();
  ASSERT_TRUE(stage_tree(source, types::Dialect::Claude, "pkg"));
  EXPECT_TRUE(diagnostics.empty());
}

// A package staged again from the same tree with the same inputs keeps its
// staged copy; a change to the tree, the inputs or the copy itself stages it
// anew, and a staging that warns warns on every run.
TEST_F(StagingTest, AnUnchangedPackageKeepsItsStagedCopy) {
  test::write_file(source / "skills/lint/SKILL.md", std::string(k_dialect_probe));
  test::write_file(source / "skills/lint/ref/notes.txt", "notes\n");
  test::write_file(source / ".git/HEAD", "ref: refs/heads/main\n");
  const stdfs::path staging_dir = tmp / "staging";
  // Replaces `diagnostics` with the findings of this run instead of adding to them, so a count
  // taken afterwards covers one staging.
  auto stage = [&](types::Dialect dialect = types::Dialect::Claude) -> stdfs::path {
    resolve::ResolutionReport report;
    Result<resolve::StagedPackage> done =
        stage_package("pkg", source::PackageLocation{source, source}, std::nullopt, dialect, overlays, renames,
                      staging_dir, report);
    EXPECT_TRUE(done) << done.error().message();
    diagnostics = std::move(report.diagnostics);
    return done ? done->located.package_root : stdfs::path();
  };
  // A rewritten file gets a new inode and a kept one retains its own, so equal numbers mean that
  // nothing was copied again.
  auto inode = [](const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };

  const stdfs::path staged_root = stage();
  const stdfs::path notes = staged_root / "skills/lint/ref/notes.txt";
  const std::string skill = test::read_file(staged_root / "skills/lint/SKILL.md");
  EXPECT_TRUE(staged_as_skill_like(skill)) << skill;
  const auto first = inode(notes);
  EXPECT_EQ(stage(), staged_root);
  EXPECT_EQ(inode(notes), first);
  EXPECT_EQ(test::read_file(staged_root / "skills/lint/SKILL.md"), skill);

  // `make` disturbs the source, the inputs or the copy; `check` then looks at the result of the
  // next staging.
  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<void()> check;
  };
  // The changes build on one another: the restored text in the later case is "Notes" because an
  // earlier one edited the source. That edit keeps the length at six bytes, so comparing sizes
  // alone would miss it.
  const std::vector<Change> changes = {
      {"a file added upstream", [&] { test::write_file(source / "skills/lint/ref/more.txt", "more\n"); },
       [&] { EXPECT_EQ(test::read_file(staged_root / "skills/lint/ref/more.txt"), "more\n"); }},
      {"a file edited upstream", [&] { test::write_file(source / "skills/lint/ref/notes.txt", "Notes\n"); },
       [&] { EXPECT_EQ(test::read_file(notes), "Notes\n"); }},
      {"an overlay", [&] {
         config::SkillOverlay overlay;
         overlay.description = "from the manifest";
         overlays.insert_or_assign("lint", overlay);
       },
       [&] {
         EXPECT_NE(test::read_file(staged_root / "skills/lint/SKILL.md").find("from the manifest"), std::string::npos);
       }},
      {"the staged copy edited", [&] { test::write_file(notes, "mine\n"); },
       [&] { EXPECT_EQ(test::read_file(notes), "Notes\n"); }},
      {"a file left in the staged copy", [&] { test::write_file(staged_root / "stray.txt", "x"); },
       [&] { EXPECT_FALSE(stdfs::exists(staged_root / "stray.txt")); }},
  };
  // Each round stages after the change and expects a new copy, then stages once more and expects
  // that one to be kept.
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // A second name keeps the old file's inode in use, so a rewritten copy
    // cannot be given the same number again.
    const stdfs::path held = tmp / "held-notes";
    stdfs::remove(held);
    stdfs::create_hard_link(notes, held);
    const auto before = inode(notes);
    change.make();
    EXPECT_EQ(stage(), staged_root);
    change.check();
    // Holds even where the change concerned another file, since the copy is replaced as a whole
    // and not file by file.
    EXPECT_NE(inode(notes), before);
    // Kept again on the next run.
    const auto after = inode(notes);
    stage();
    EXPECT_EQ(inode(notes), after);
  }

  // The repository's own folder is not part of the package.
  const auto kept = inode(notes);
  // Were the repository's folder compared too, each fetch or change of branch would stage the
  // package again for nothing.
  test::write_file(source / ".git/HEAD", "ref: refs/heads/other\n");
  stage();
  EXPECT_EQ(inode(notes), kept);

  // A kivo-native skill without a description warns each time it is staged.
  test::write_file(source / "skills/lint/SKILL.md", "---\nname: lint\n---\nbody\n");
  // The second run has the same inputs as the first, but keeping the copy would lose the message.
  // The overlay set above still supplies a description; the check reads the source's own text and
  // reports it missing all the same.
  for (int run = 0; run < 2; ++run) {
    stage(types::Dialect::KivoNative);
    ASSERT_EQ(diagnostics.size(), 1U) << run;
    EXPECT_EQ(diagnostics.front().code, "skill-schema-error");
  }
}

// A git source is compared by the commit its checkout stands at, not by its
// files: a checkout standing at the commit it was fetched at, or an archive
// of it, is not walked. One standing elsewhere is walked as a path source is.
TEST_F(StagingTest, AGitSourceIsComparedByTheCommitItStandsAt) {
  // Forty hexadecimal digits, the length of a SHA-1 commit id.
  const std::string c1(40, 'a');
  const std::string c2(40, 'b');
  const stdfs::path checkout = tmp / "checkout";
  const stdfs::path archive = tmp / "archive";
  for (const stdfs::path& tree : {checkout, archive}) {
    test::write_file(tree / "skills/lint/SKILL.md", "---\ndescription: lint\n---\n");
    // A second package inside each tree, with different text, so that a change of subpath shows in
    // the staged file.
    test::write_file(tree / "sub/skills/lint/SKILL.md", "---\ndescription: sub\n---\n");
  }
  // HEAD holds the commit id itself instead of a branch name, as in a detached checkout. The
  // archive has no .git at all.
  test::write_file(checkout / ".git/HEAD", c1 + "\n");
  const stdfs::path staging_dir = tmp / "staging";
  const stdfs::path staged_skill = staging_dir / "pkg/claude/skills/lint/SKILL.md";
  // Takes the checkout root and the package root apart, since one case points the second at a
  // subfolder. Without a commit the source counts as a plain path.
  auto stage = [&](const stdfs::path& root, const stdfs::path& package_root, const std::optional<std::string>& commit) {
    resolve::ResolutionReport report;
    Result<resolve::StagedPackage> done = stage_package("pkg", source::PackageLocation{root, package_root}, commit,
                                                        types::Dialect::Claude, overlays, renames, staging_dir, report);
    EXPECT_TRUE(done) << done.error().message();
  };
  auto inode = [](const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  // An edit of the source after it was staged: seen only where its files
  // are looked at.
  auto edit = [&](const stdfs::path& root) {
    test::write_file(root / "skills/lint/SKILL.md", "---\ndescription: edited\n---\n");
  };
  const std::string original = "---\ndescription: lint\n---\n";

  // `package_root` and `commit` are what the second staging asks for; the first always uses `root`
  // and c1. `kept` says whether the copy should survive.
  struct Case {
    const char* what;
    stdfs::path root;
    std::function<void()> then;  // after the edit, before staging again
    stdfs::path package_root;
    std::optional<std::string> commit;
    bool kept;
  };
  // The copy is kept in the first two cases, where the commit matches and the edit goes unseen. A
  // HEAD at c2 fails either way: asked for c1 it stands elsewhere, and asked for c2 it differs
  // from what was staged. A damaged copy is replaced even at the same commit.
  const std::vector<Case> cases = {
      {"the checkout at the commit", checkout, [] {}, checkout, c1, true},
      {"an archive of the commit", archive, [] {}, archive, c1, true},
      {"the checkout moved away from the commit asked", checkout,
       [&] { test::write_file(checkout / ".git/HEAD", c2 + "\n"); }, checkout, c1, false},
      {"the checkout moved to another commit", checkout, [&] { test::write_file(checkout / ".git/HEAD", c2 + "\n"); },
       checkout, c2, false},
      {"another subpath at the same commit", archive, [] {}, archive / "sub", c1, false},
      {"a path source", checkout, [] {}, checkout, std::nullopt, false},
      {"the staged copy edited", archive, [&] { test::write_file(staged_skill, "mine\n"); }, archive, c1, false},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    // Undoes what the previous case did to HEAD and to the sources, so that each case starts from
    // c1 and the original text.
    test::write_file(checkout / ".git/HEAD", c1 + "\n");
    for (const stdfs::path& tree : {checkout, archive}) {
      test::write_file(tree / "skills/lint/SKILL.md", original);
    }
    stage(test_case.root, test_case.root, c1);
    // Makes sure the staged file holds the original before the inode is taken. Otherwise a
    // leftover of the previous case could be mistaken for the starting point.
    ASSERT_NE(test::read_file(staged_skill).find("description: lint"), std::string::npos);
    // A second name keeps the old file's inode in use.
    const stdfs::path held = tmp / "held";
    stdfs::remove(held);
    stdfs::create_hard_link(staged_skill, held);
    const auto before = inode(staged_skill);
    // The source changes in all cases, so a kept copy is one that differs from its source on
    // purpose.
    edit(test_case.root);
    test_case.then();
    stage(test_case.root, test_case.package_root, test_case.commit);
    EXPECT_EQ(inode(staged_skill) == before, test_case.kept);
    // Staged anew, the copy is of what the source holds now.
    const std::string now = test::read_file(test_case.package_root / "skills/lint/SKILL.md");
    // A kept copy still says lint although the source now says edited. A new one matches the
    // source, which is the text of sub/ in the subpath case.
    EXPECT_EQ(test::read_file(staged_skill), test_case.kept ? original : now);
  }
}

TEST_F(StagingTest, TheWalkGoesByNameBytesAndStopsAtTheFirstFailure) {
  // "B.md" sorts before "a.txt": its failure leaves "a.txt" uncopied.
  test::write_file(source / "B.md", "\xff\xfe not text");
  // The order by bytes is A.txt, B.md, a.txt, as capitals come before small letters. Sorting
  // without regard to case would put a.txt ahead of the failure and stage it.
  test::write_file(source / "a.txt", "never reached");
  test::write_file(source / "A.txt", "copied first");
  auto staged_tree = stage_tree(source);
  ASSERT_FALSE(staged_tree);
  EXPECT_TRUE(staged_tree.error().message().starts_with("I/O operation failed for <unknown>: "))
      << staged_tree.error().message();
  // What was copied before the failure stays in place; it is not rolled back.
  EXPECT_EQ(test::tree_of(staged), std::vector<std::string>{"A.txt"});
}

// A large tree is staged on several threads as one walk stages it: the
// findings in walk order, the digests the checkout's own, and the first
// failure ends the walk with nothing after it staged.
TEST_F(StagingTest, ALargeTreeIsStagedAsOneWalkStagesIt) {
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    const std::string number = fmt::format("{:03}", i);
    test::write_file(source / ("f" + number + ".txt"), "file " + number + "\n");
    // True for 7, 57, 107 and so on up to 357, which makes eight skill folders. None has a
    // description, so each adds one finding.
    if (i % 50 == 7) {
      test::write_file(source / ("s" + number) / "SKILL.md", "---\nname: s" + number + "\n---\nbody\n");
      expected.push_back("skill-schema-error s" + number);
    }
    if (i == 123) {
      // The target is the folder around the source, so the link leads outside the package and is
      // skipped with a warning.
      stdfs::create_symlink(tmp.path(), source / ("l" + number));
    }
  }
  // "l123" sorts after every "f" file and before the "s" folders.
  expected.insert(expected.begin(), "staged-link-skipped");
  // Shortens a finding to its code and the skill's name. The message begins with "skill" and a
  // backquote, so the four characters from offset 7 are a name such as s007.
  auto told = [&] {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics) {
      out.push_back(d.code == "staged-link-skipped" ? d.code : d.code + " " + d.message.substr(7, 4));
    }
    return out;
  };
  ASSERT_TRUE(stage_tree(source, types::Dialect::KivoNative));
  EXPECT_EQ(told(), expected);
  EXPECT_EQ(test::read_file(staged / "f321.txt"), "file 321\n");
  // 400 text files, and for each of the eight skills a folder and its SKILL.md, 416 in all. The
  // skipped link leaves no entry.
  EXPECT_EQ(test::tree_of(staged).size(), 400U + 8U * 2U);

  // The digests it records keep the copy on the next run.
  stdfs::remove(source / "l123");
  const stdfs::path staging_dir = tmp / "kept";
  auto stage = [&] {
    resolve::ResolutionReport report;
    Result<resolve::StagedPackage> done = stage_package("pkg", source::PackageLocation{source, source}, std::nullopt,
                                                        types::Dialect::Claude, overlays, renames, staging_dir, report);
    EXPECT_TRUE(done) << done.error().message();
    struct stat st {};
    EXPECT_EQ(::stat((done->located.package_root / "f200.txt").c_str(), &st), 0);
    return st.st_ino;
  };
  const auto first = stage();
  // The same inode means that what was recorded while staging in parallel matches what the second
  // run works out from the source.
  EXPECT_EQ(stage(), first);

  // "f199.txt" and every file after it sort after "f199.md": none of them
  // is staged.
  test::write_file(source / "f199.md", "\xff\xfe not text");
  diagnostics.clear();
  auto failed = stage_tree(source, types::Dialect::KivoNative);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("I/O operation failed for <unknown>: ")) << failed.error().message();
  const std::vector<std::string> tree = test::tree_of(staged);
  // f000 to f198 are 199 files. The full tree from the first staging lay in the same folder, so
  // the count also shows that it was cleared before copying began.
  EXPECT_EQ(tree.size(), 199U);
  EXPECT_EQ(tree.back(), "f198.txt");
  // The skill folders sort after the failure. Had a thread run ahead and staged one, its finding
  // must not be reported.
  EXPECT_EQ(told(), (std::vector<std::string>{}));
}

TEST_F(StagingTest, AnOversizedMarkdownFileFailsButOtherFilesCopy) {
  test::write_file(source / "data.bin", "");
  // One byte over the limit. Resizing extends the file without this test having to write that much
  // data.
  stdfs::resize_file(source / "data.bin", platform::fs::k_max_document_bytes + 1);
  // The limit applies to documents that are read whole as text. A file without front matter is
  // copied at any size, so this staging succeeds.
  ASSERT_TRUE(stage_tree(source));
  test::write_file(source / "huge.md", "");
  stdfs::resize_file(source / "huge.md", platform::fs::k_max_document_bytes + 1);
  auto staged_tree = stage_tree(source);
  ASSERT_FALSE(staged_tree);
  EXPECT_NE(staged_tree.error().message().find("file larger than"), std::string::npos) << staged_tree.error().message();
}

// The kind comes from the link's own name, guide.md, not from the target's. So the same content is
// converted at one path and copied as it is at the other.
TEST_F(StagingTest, LinkedFilesAreStagedThroughTheirOwnName) {
  test::write_file(source / "docs/guide.txt", std::string(k_dialect_probe));
  stdfs::create_symlink("docs/guide.txt", source / "guide.md");
  ASSERT_TRUE(stage_tree(source));
  EXPECT_FALSE(stdfs::is_symlink(staged / "guide.md"));
  EXPECT_TRUE(staged_as_agent(test::read_file(staged / "guide.md")));
  EXPECT_EQ(test::read_file(staged / "docs/guide.txt"), k_dialect_probe);
}

class StageLocalItemTest : public StagingTest {
 protected:
  // Stages one item of the project. The label decides the folder below _local, the name is what a
  // skill is checked and overlaid under, and the excluded paths are relative to the item.
  Result<stdfs::path> stage_local(const stdfs::path& path, types::ItemKind kind, const std::string& label,
                                  std::optional<std::string> name = std::nullopt,
                                  std::vector<stdfs::path> excluded = {},
                                  types::Dialect dialect = types::Dialect::KivoNative) {
    return stage_local_item(path, kind, dialect, overlays, staging_dir, label, name, excluded, diagnostics);
  }

  stdfs::path project = tmp / "project";
  // Lies inside the project, so when the project's root is itself the skill, the tests exclude
  // .kivo to keep staging out of its own copy.
  stdfs::path staging_dir = project / ".kivo/staging";
};

TEST_F(StageLocalItemTest, FilesKeepTheirNameAndTreesAreReplacedWhole) {
  test::write_file(project / ".kivo-src/agents/review.md", "---\nname: review\n---\nreview\n");
  auto agent = stage_local(project / ".kivo-src/agents/review.md", types::ItemKind::Agent, "agent:review");
  ASSERT_TRUE(agent) << agent.error().message();
  // A single file is staged below the folders for label and dialect under its own file name, and
  // the returned path is the file.
  EXPECT_EQ(*agent, staging_dir / "_local" / *staging_folder_name("agent:review") / "kivo-native/review.md");
  EXPECT_EQ(test::read_file(*agent), "---\nname: review\n---\nreview\n");

  // An MCP server's manifest has no front matter: its bytes are kept.
  const std::string mcp = "[server]\r\ncommand = \"run\"\r\n";
  test::write_file(project / ".kivo-src/mcp.toml", mcp);
  auto server = stage_local(project / ".kivo-src/mcp.toml", types::ItemKind::McpServer, "mcp-server:run", {}, {},
                            types::Dialect::Claude);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(*server, staging_dir / "_local" / *staging_folder_name("mcp-server:run") / "claude/mcp.toml");
  EXPECT_EQ(test::read_file(*server), mcp);

  stdfs::path skill = project / ".kivo-src/skills/lint";
  test::write_file(skill / "SKILL.md", "---\nname: lint\n---\n");
  test::write_file(skill / "old.txt", "dropped upstream");
  auto first = stage_local(skill, types::ItemKind::Skill, "skill:lint", "lint", {}, types::Dialect::Cursor);
  ASSERT_TRUE(first) << first.error().message();
  // For a skill the returned path is the dialect folder itself, which holds the skill's files
  // directly.
  EXPECT_EQ(*first, staging_dir / "_local" / *staging_folder_name("skill:lint") / "cursor");
  stdfs::remove(skill / "old.txt");
  // The second staging uses the same folder, and old.txt must not survive in it.
  auto second = stage_local(skill, types::ItemKind::Skill, "skill:lint", "lint", {}, types::Dialect::Cursor);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(test::tree_of(*second), std::vector<std::string>{"SKILL.md"});
}

TEST_F(StageLocalItemTest, LabelsThatSanitiseAlikeAreStagedApart) {
  test::write_file(project / "one/SKILL.md", "one");
  test::write_file(project / "two/SKILL.md", "two");
  // The colons of this label turn into underscores, which would give both labels the folder
  // skill_a_b. The hash of the raw label keeps them apart; otherwise the second staging would
  // replace the first.
  auto a = stage_local(project / "one", types::ItemKind::Skill, "skill:a:b");
  auto b = stage_local(project / "two", types::ItemKind::Skill, "skill:a_b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(test::read_file(*a / "SKILL.md"), "one");
  EXPECT_EQ(test::read_file(*b / "SKILL.md"), "two");
}

TEST_F(StageLocalItemTest, ARootSkillLeavesOutExcludedPathsByComponent) {
  test::write_file(project / "SKILL.md", "---\nname: me\n---\n");
  test::write_file(project / "kivo.toml", "[package]\n");
  test::write_file(project / ".claude/skills/x/SKILL.md", "target");
  test::write_file(project / "sub/dir/x.txt", "excluded");
  test::write_file(project / "sub/dirx/y.txt", "kept");
  test::write_file(project / "sub/d.txt", "kept");
  test::write_file(project / ".kivo/cache/blob", "store");
  auto staged_root = stage_local(project, types::ItemKind::Skill, "skill:me", "me",
                                 {".git", ".kivo", "kivo.toml", ".claude", "./sub/dir"});
  ASSERT_TRUE(staged_root) << staged_root.error().message();
  EXPECT_EQ(test::tree_of(*staged_root),
            (std::vector<std::string>{"SKILL.md", "sub/", "sub/d.txt", "sub/dirx/", "sub/dirx/y.txt"}));
}

TEST_F(StageLocalItemTest, ARootSkillIsCheckedAndOverlaidUnderTheItemsName) {
  // The folder is "project"; the skill goes by the package's name "me".
  test::write_file(project / "SKILL.md", "---\nallowed_tools: [Read]\n---\nbody\n");
  config::SkillOverlay overlay;
  overlay.description = "from the manifest";
  overlays.insert_or_assign("me", overlay);
  // A decoy under the folder's name. If the lookup went by the folder instead of the item's name,
  // this description would appear in the output.
  overlays.insert_or_assign("project", config::SkillOverlay{std::string("wrong name"), {}, {}, {}});
  auto staged_root = stage_local(project, types::ItemKind::Skill, "skill:me", "me", {".kivo"});
  ASSERT_TRUE(staged_root) << staged_root.error().message();
  std::string rendered = test::read_file(*staged_root / "SKILL.md");
  EXPECT_NE(rendered.find("description: from the manifest\n"), std::string::npos) << rendered;
  EXPECT_TRUE(rendered.ends_with("---\nbody\n")) << rendered;
  std::vector<std::string> messages;
  for (const Diagnostic& d : diagnostics) {
    messages.push_back(d.code + " " + d.message);
  }
  // Checked as written, before the overlay supplies a description.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "skill-schema-error skill `me`: skill field `description` has invalid value `missing`; "
                          "allowed: string",
                          "skill-schema-warning skill `me`: skill field `allowed_tools` is not canonical; use "
                          "`tools:` instead",
                      }));

  // A local skill in a harness dialect is normalised, not checked.
  diagnostics.clear();
  auto cursor = stage_local(project, types::ItemKind::Skill, "skill:me", "me", {".kivo"}, types::Dialect::Cursor);
  ASSERT_TRUE(cursor) << cursor.error().message();
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(StageLocalItemTest, AnAgentPathWithoutAFileNameIsRefused) {
  stdfs::create_directories(project / "agents");
  // One path ends in ".." and the other is the root, so neither gives a name to stage the file
  // under.
  for (const stdfs::path& path : {project / "agents/..", stdfs::path("/")}) {
    auto staged_agent = stage_local(path, types::ItemKind::Agent, "agent:x");
    ASSERT_FALSE(staged_agent) << path;
    const auto* source_error = staged_agent.error().get_if<AppError::Source>();
    ASSERT_NE(source_error, nullptr) << staged_agent.error().message();
    EXPECT_EQ(staged_agent.error().message(),
              "source error: _local: local agent path has no file name: " + path.string());
  }
  // The refusal comes before any folder is created, so a bad path leaves no trace on disk.
  EXPECT_FALSE(stdfs::exists(staging_dir));
}

TEST(ConflictMarkersTest, SevenAnglesAtTheStartOfALine) {
  test::TempDir tmp;
  // The opening marker alone decides. It needs seven angles at the start of a line, on the first
  // line or a later one; the separator and the closing marker do not count by themselves.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> branch\n", true},
      {"first line\n<<<<<<< HEAD\n", true},
      {"text <<<<<<< in the middle\n", false},
      {"<<<<<< six only\n", false},
      {"=======\n>>>>>>> only the others\n", false},
      {"", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    stdfs::path file = tmp / ("case" + std::to_string(i) + ".md");
    test::write_file(file, cases[i].first);
    EXPECT_EQ(has_conflict_markers(file), cases[i].second) << cases[i].first;
  }
  // A missing file and a folder both answer false, so a caller gets no error for a path that
  // cannot be read as a file.
  EXPECT_FALSE(has_conflict_markers(tmp / "missing.md"));
  EXPECT_FALSE(has_conflict_markers(tmp.path()));

  // Files are scanned in 64 KiB pieces: a marker split across two pieces,
  // or one far into a large file, is still found.
  const std::size_t piece = 64 * 1024;
  // The split is the number of marker bytes, newline included, that fit into the first piece. With
  // 1 it is the newline alone, with 4 the newline and three angles, and with 7 the newline and
  // six, leaving one angle for the second piece.
  for (std::size_t split : {std::size_t{1}, std::size_t{4}, std::size_t{7}}) {
    std::string text(piece - split, 'x');
    text += "\n<<<<<<< HEAD\n";
    stdfs::path file = tmp / ("split" + std::to_string(split) + ".md");
    test::write_file(file, text);
    EXPECT_TRUE(has_conflict_markers(file)) << split;
  }
  // Two of the first six angles end one piece and four begin the next. The count carried across
  // must come to six and not seven, and must start again at the second line.
  std::string near_miss(piece - 3, 'x');
  near_miss += "\n<<<<<< six\n<<<<<<\n";
  test::write_file(tmp / "near.md", near_miss);
  EXPECT_FALSE(has_conflict_markers(tmp / "near.md"));
}

}  // namespace
}  // namespace kivo::sync
