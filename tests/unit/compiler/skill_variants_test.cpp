/*
 * Compiles and stages skill folders on a real file system below a temporary directory and checks
 * the files, digests and diagnostics. compile_skill takes the body of the harness's variant, or
 * else the base body, puts it under the lowered base front matter, and returns the files with
 * their entries and digest. write_staged_skill puts such a result on disk, stage_skill does both
 * steps in one call, and preview_skill only reports. Without a harness or a compiled skill the
 * folder is copied as it is, variants included. Diagnostics collect in the caller's report, so a
 * report used for several calls holds the texts of all of them.
 */
#include "compiler/variants/variants.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "frontmatter/frontmatter.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_snapshot.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::variants {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using Strings = std::vector<std::string>;

// Each name also serves as a dot folder in the staging test, as in .claude/skills/demo.
constexpr std::array<const char*, 5> k_harnesses = {"claude", "codex", "opencode", "cursor", "pi"};

// user-invocable is here because harnesses differ on it: Claude keeps the field, while Codex drops
// it with a diagnostic.
const char* const k_base = "---\nname: demo\ndescription: Demo skill.\nuser-invocable: false\n---\nBase body.\n";

// "code|message" of every diagnostic.
Strings diagnostics_text(const LoweringReport& report) {
  Strings out;
  for (const Diagnostic& d : report.diagnostics) {
    out.push_back(d.code + "|" + d.message);
  }
  return out;
}

// A skill folder with a base SKILL.md, a reference file and a script.
fs::path make_skill(const TempDir& tmp, const char* base = k_base) {
  fs::path skill = tmp / "store/skills/demo";
  write_file(skill / "SKILL.md", base);
  write_file(skill / "reference/notes.md", "Notes.\n");
  write_file(skill / "run.sh", "#!/bin/sh\n");
  return skill;
}

// A folder that can't be hashed is recorded as a failure and gives an empty string. Two such
// results would compare equal, but the test has failed by then.
std::string hash_of(const fs::path& dir) {
  Result<std::string> checksum = hash::hash_dir(dir, {});
  EXPECT_TRUE(checksum) << checksum.error().message();
  return checksum ? *checksum : std::string();
}

// Builds one entry for each kind of layout problem, then checks that read_variants keeps only the
// usable folders and that scan_variants reports the rest.
TEST(SkillVariantsTest, ReadsVariantFoldersWithTheirWarnings) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  fs::path variants = skill / "variants";
  write_file(variants / "claude/SKILL.md", "Claude body.\n");
  write_file(variants / "claude/sonnet/SKILL.md", "Sonnet.\n");
  // A model folder without a SKILL.md: it is reported and left out of the models.
  fs::create_directories(variants / "claude/haiku");
  write_file(variants / "claude/notes.txt", "x");
  // opus is no known harness, yet the folder is still read into the set; scan_variants is what
  // reports its name.
  fs::create_directories(variants / "opus/fast");
  write_file(variants / "README.md", "x");
  // The byte ff can't occur in UTF-8, so this name can't be turned into text unchanged.
  fs::create_directories(variants / std::string("bad\xff"));
  // The link leads to a proper variant folder, but a symlink doesn't count as a directory here:
  // codex is reported and missing from the set.
  fs::create_directory_symlink(variants / "claude", variants / "codex");

  SkillVariantSet set = read_variants(skill);
  // Only claude and opus are left; the README, the undecodable name and the link add warnings but
  // no harness.
  ASSERT_EQ(set.harnesses.size(), 2u);
  EXPECT_TRUE(set.harnesses.at("claude").has_skill_file);
  EXPECT_EQ(set.harnesses.at("claude").models, Strings{"sonnet"});
  EXPECT_FALSE(set.harnesses.at("opus").has_skill_file);
  EXPECT_EQ(set.harnesses.at("opus").models, Strings{});

  LoweringReport report;
  scan_variants(skill, "demo", report);
  // The message shows the bad byte as the replacement character U+FFFD, which is ef bf bd in
  // UTF-8.
  const std::string bad_path = (variants / "bad\xef\xbf\xbd").string();
  // Entries directly under variants/ are reported first, in byte order, so README.md with its
  // capital comes before bad and codex. The contents of each harness folder follow, claude before
  // opus.
  EXPECT_EQ(diagnostics_text(report),
            (Strings{
                "skill-variant-layout|skill `demo`: ignoring non-directory entry under variants/: README.md",
                "skill-variant-name|skill `demo`: variant path is not valid UTF-8: " + bad_path,
                "skill-variant-layout|skill `demo`: ignoring non-directory entry under variants/: codex",
                "skill-variant-unknown-harness|skill `demo`: unknown harness variant `opus` under variants/",
                "skill-variant-missing-skill|skill `demo`: model variant variants/claude/haiku/ missing SKILL.md",
                "skill-variant-layout|skill `demo`: ignoring non-directory entry under variants/claude/: notes.txt",
                "skill-variant-missing-skill|skill `demo`: model variant variants/opus/fast/ missing SKILL.md",
            }));
  // Layout problems are warnings without a category, unlike malformed front matter, which is an
  // error in the Validation category.
  for (const Diagnostic& d : report.diagnostics) {
    EXPECT_EQ(d.level, DiagnosticLevel::Warning);
    EXPECT_FALSE(d.category.has_value());
  }

  // A skill folder that doesn't exist counts as one without variants, not as an error.
  EXPECT_TRUE(read_variants(tmp / "missing").harnesses.empty());
  EXPECT_TRUE(read_variants(tmp / "missing").warnings.empty());
}

TEST(SkillVariantsTest, VariantBodyIsPublishedUnderTheBaseFrontMatter) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  // The variant's own front matter is discarded: the published name stays demo, and only the body
  // comes from here.
  write_file(skill / "variants/claude/SKILL.md", "---\nname: ignored\n---\nClaude body.\n");

  LoweringReport report;
  Result<CompiledSkill> claude = compile_skill(skill, "claude", report, "demo");
  ASSERT_TRUE(claude) << claude.error().message();
  EXPECT_EQ(claude->files.at("SKILL.md"),
            "---\nname: demo\ndescription: Demo skill.\nuser-invocable: false\n---\nClaude body.\n");
  // Claude keeps every field of the base, so nothing is reported. The report is therefore still
  // empty when the Codex compile below reuses it.
  EXPECT_TRUE(report.diagnostics.empty());

  // There is no codex variant, so the base body is used under front matter that lacks the dropped
  // field.
  Result<CompiledSkill> codex = compile_skill(skill, "codex", report, "demo");
  ASSERT_TRUE(codex) << codex.error().message();
  EXPECT_EQ(codex->files.at("SKILL.md"), "---\nname: demo\ndescription: Demo skill.\n---\nBase body.\n");
  EXPECT_EQ(diagnostics_text(report),
            Strings{"skill-field-dropped|skill `demo`: 1 field dropped for .codex (user-invocable)"});
}

TEST(SkillVariantsTest, MalformedTextsArePublishedUnchanged) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  // The bracket is never closed, so the block is found but its YAML doesn't parse.
  const std::string broken_variant = "---\nname: [oops\n---\nClaude body.\n";
  write_file(skill / "variants/claude/SKILL.md", broken_variant);

  LoweringReport report;
  Result<CompiledSkill> claude = compile_skill(skill, "claude", report, "demo");
  ASSERT_TRUE(claude) << claude.error().message();
  // The fallback publishes the whole variant text with its broken block; the base front matter is
  // not put on top. Compiling still succeeds, and the error is only in the report.
  EXPECT_EQ(claude->files.at("SKILL.md"), broken_variant);
  ASSERT_EQ(report.diagnostics.size(), 1u);
  EXPECT_EQ(report.diagnostics[0].code, "skill-schema-error");
  EXPECT_EQ(report.diagnostics[0].level, DiagnosticLevel::Error);
  EXPECT_EQ(report.diagnostics[0].category, DiagnosticCategory::Validation);
  // Only the beginning is compared, because what follows is the YAML parser's own wording.
  EXPECT_TRUE(report.diagnostics[0].message.starts_with(
      "skill `demo` selected variant frontmatter is malformed; raw fallback used: malformed YAML frontmatter: "))
      << report.diagnostics[0].message;

  // A malformed base is published as it is, after its schema error.
  const std::string broken_base = "---\n- a\n---\nBody.\n";
  write_file(skill / "SKILL.md", broken_base);
  LoweringReport base_report;
  // Codex has no variant here, so the base itself is the selected file. This block is valid YAML
  // but a list, which gives a fixed message that can be compared in full.
  Result<CompiledSkill> codex = compile_skill(skill, "codex", base_report, "demo");
  ASSERT_TRUE(codex) << codex.error().message();
  EXPECT_EQ(codex->files.at("SKILL.md"), broken_base);
  EXPECT_EQ(diagnostics_text(base_report),
            Strings{"skill-schema-error|skill `demo`: skill frontmatter is malformed; raw fallback used: "
                    "frontmatter is not a YAML mapping"});

  // A base without front matter: the selected file unchanged, no lossiness.
  write_file(skill / "SKILL.md", "Plain body.\n");
  LoweringReport plain_report;
  // The broken variant is still in place. With no base front matter to put above it, its text is
  // passed on as it is and this time no schema error is reported.
  Result<CompiledSkill> plain = compile_skill(skill, "claude", plain_report, "demo");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->files.at("SKILL.md"), broken_variant);
  EXPECT_TRUE(plain_report.diagnostics.empty());
}

// The digest promised by compile_skill must equal the hash of the folder actually written,
// otherwise an unchanged skill could not be recognised later. The entries are checked against
// both.
TEST(SkillVariantsTest, StagedTreeMatchesTheDigestForEveryHarness) {
  TempDir tmp;
  // model-invocable: false makes the Codex compile add agents/openai.yaml, so one of the five
  // trees holds a file that the source folder lacks.
  fs::path skill = make_skill(tmp, "---\nname: demo\ndescription: d\nmodel-invocable: false\n---\nBody.\n");
  write_file(skill / "variants/claude/SKILL.md", "Claude body.\n");
  // fe is never valid in UTF-8; such a name must still be copied and hashed byte for byte.
  write_file(skill / std::string("odd-\xfe.md"), "odd name\n");
  fs::create_directories(skill / "assets/empty");  // copied, so part of the tree too
  ::chmod((skill / "run.sh").c_str(), 0755);

  // Shared by all five compiles, so the skill folder need not be walked again for each harness.
  SkillTrees trees;
  for (const char* harness : k_harnesses) {
    SCOPED_TRACE(harness);
    fs::path destination = tmp / (std::string(".") + harness) / "skills/demo";
    LoweringReport report;
    Result<CompiledSkill> compiled = compile_skill(skill, harness, report, "demo", trees);
    ASSERT_TRUE(compiled) << compiled.error().message();
    Result<bool> changed = write_staged_skill(skill, destination, &*compiled);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(hash_of(destination), compiled->digest);
    EXPECT_EQ(hash::hash_entries(compiled->entries).value(), compiled->digest);
    Result<std::optional<platform::fs::PathTree>> snapshot = platform::fs::tree_snapshot(destination);
    // The result can be an error and can also hold no tree, so both levels are checked before the
    // double dereference below.
    ASSERT_TRUE(snapshot && *snapshot);
    // Stronger than equal digests: on a mismatch it is the trees themselves that differ, down to
    // the entry for the empty folder.
    EXPECT_EQ(**snapshot, compiled->entries);
    EXPECT_EQ(compiled->entries.count("assets/empty"), 1u);
    // Variants are input to the compile and must not reach a harness folder.
    EXPECT_FALSE(fs::exists(destination / "variants"));
    // The execute bit has to survive, or the script could not be run from the staged copy.
    EXPECT_EQ(test::mode_of(destination / "run.sh"), 0755u);
    EXPECT_EQ(read_file(destination / "SKILL.md"), compiled->files.at("SKILL.md"));
    EXPECT_EQ(fs::exists(destination / "agents/openai.yaml"), std::string(harness) == "codex");
  }
  EXPECT_EQ(test::names_in(tmp / ".claude/skills"), Strings{"demo"});  // no temporary left

  // With no harness given, the skill is copied whole: the variants stay, SKILL.md is not lowered,
  // and the hash equals that of the source.
  fs::path shared = tmp / ".agents/skills/demo";
  LoweringReport report;
  Result<bool> changed = stage_skill(skill, shared, std::nullopt, report, "demo");
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read_file(shared / "variants/claude/SKILL.md"), "Claude body.\n");
  EXPECT_EQ(read_file(shared / "SKILL.md"), read_file(skill / "SKILL.md"));
  EXPECT_EQ(hash_of(shared), hash_of(skill));
}

TEST(SkillVariantsTest, StagingAgainChangesNothing) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  fs::path destination = tmp / ".claude/skills/demo";
  // The second round starts on the destination left by the first. The variant written at the end
  // of the loop makes the difference: for this base the Claude output equals the source text, so
  // without a variants folder the plain copy would be the same tree and its first staging would
  // report no change. The cast gives both list elements one type, which the braced list needs.
  for (const char* harness : {"claude", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(harness ? harness : "none");
    std::optional<std::string_view> name = harness ? std::optional<std::string_view>(harness) : std::nullopt;
    LoweringReport report;
    Result<bool> first = stage_skill(skill, destination, name, report, "demo");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first);
    // The file is made to look old first, because a rewrite within the same clock tick would
    // otherwise leave its time unchanged and go unnoticed.
    test::set_old_mtime(destination / "SKILL.md");
    const long long before = test::mtime_of(destination / "SKILL.md");
    Result<bool> second = stage_skill(skill, destination, name, report, "demo");
    ASSERT_TRUE(second) << second.error().message();
    // False means nothing was replaced; the time and the folder listing below confirm that on
    // disk.
    EXPECT_FALSE(*second);
    EXPECT_EQ(test::mtime_of(destination / "SKILL.md"), before);
    EXPECT_EQ(test::names_in(destination.parent_path()), Strings{"demo"});
    // Going from the compiled skill to the plain one is a change again.
    write_file(skill / "variants/claude/SKILL.md", "Claude body.\n");
  }
}

TEST(SkillVariantsTest, LinksAreFollowedOnlyInsideTheSkill) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  write_file(tmp / "secret.txt", "private key\n");
  // A relative target is resolved from the folder of the link, so this one stays inside the skill.
  // It is published as a regular file with the content of its target.
  fs::create_symlink("reference/notes.md", skill / "linked-notes.md");

  LoweringReport report;
  fs::path destination = tmp / ".claude/skills/demo";
  Result<bool> staged = stage_skill(skill, destination, "claude", report, "demo");
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_FALSE(fs::is_symlink(destination / "linked-notes.md"));
  EXPECT_EQ(read_file(destination / "linked-notes.md"), "Notes.\n");

  // A link out of the skill, in the tree or as the selected variant file.
  const std::string refused = "I/O operation failed for <unknown>: unsupported filesystem entry: ";
  fs::create_symlink(tmp / "secret.txt", skill / "key.txt");
  // One link that leads out makes the whole compile fail; it is not skipped, and its content is
  // not copied.
  Result<CompiledSkill> out_in_tree = compile_skill(skill, "claude", report, "demo");
  ASSERT_FALSE(out_in_tree);
  EXPECT_EQ(out_in_tree.error().message(), refused + (skill / "key.txt").string());
  // A null compiled skill means a plain copy, which has to refuse the link by itself. The
  // destination staged earlier must still be complete afterwards.
  Result<bool> copied = write_staged_skill(skill, destination, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), refused + (skill / "key.txt").string());
  EXPECT_EQ(read_file(destination / "linked-notes.md"), "Notes.\n");
  // Removed so that the next failure can only come from the variant file.
  fs::remove(skill / "key.txt");

  fs::create_directories(skill / "variants/claude");
  fs::create_symlink(tmp / "secret.txt", skill / "variants/claude/SKILL.md");
  Result<CompiledSkill> out_variant = compile_skill(skill, "claude", report, "demo");
  ASSERT_FALSE(out_variant);
  EXPECT_TRUE(out_variant.error().message().starts_with(refused)) << out_variant.error().message();
  // A preview reads the selected variant as well, so it fails on the same link.
  EXPECT_FALSE(preview_skill(skill, "claude", "demo", report));
  EXPECT_EQ(test::names_in(destination.parent_path()), Strings{"demo"});
}

TEST(SkillVariantsTest, CodexPolicyFileMergesTheShippedOne) {
  TempDir tmp;
  fs::path skill = make_skill(tmp, "---\nname: demo\ndescription: d\nmodel-invocable: false\n---\nBody.\n");
  // The shipped file says true while the front matter says false: the front matter wins for that
  // one key, and the interface section is kept.
  const std::string shipped = "interface:\n  display_name: Demo\npolicy:\n  allow_implicit_invocation: true\n";
  write_file(skill / "agents/openai.yaml", shipped);

  LoweringReport report;
  Result<CompiledSkill> compiled = compile_skill(skill, "codex", report, "demo");
  ASSERT_TRUE(compiled) << compiled.error().message();
  const std::string merged = compiled->files.at("agents/openai.yaml");
  EXPECT_EQ(merged, "interface:\n  display_name: Demo\npolicy:\n  allow_implicit_invocation: false\n");
  // The entry must hold the hash of the merged text, not of the file in the source folder, or the
  // digest would not match what is staged.
  EXPECT_EQ(compiled->entries.at("agents/openai.yaml"), hash::sha256_hex(merged).value());

  // Not a mapping: replaced by the plain policy document.
  write_file(skill / "agents/openai.yaml", "- a list\n");
  compiled = compile_skill(skill, "codex", report, "demo");
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->files.at("agents/openai.yaml"), "policy:\n  allow_implicit_invocation: false\n");

  // A skill Codex may invoke keeps its shipped file as it is.
  write_file(skill / "SKILL.md", "---\nname: demo\ndescription: d\n---\nBody.\n");
  write_file(skill / "agents/openai.yaml", shipped);
  fs::path destination = tmp / ".codex/skills/demo";
  Result<bool> staged = stage_skill(skill, destination, "codex", report, "demo");
  ASSERT_TRUE(staged);
  EXPECT_EQ(read_file(destination / "agents/openai.yaml"), shipped);
}

// A failed staging must leave the old folder as it was, with no temporary or backup folder beside
// it, whether the swap or the copy fails.
TEST(SkillVariantsTest, FailedStagingLeavesTheDestinationWhole) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  // Its backup name is longer than a file name may be: the swap fails.
  fs::path destination = tmp / ".claude/skills" / std::string(252, 'n');
  // At 252 bytes the name itself is within the usual limit of 255, which leaves three bytes for
  // anything appended to it. The extra file is not part of the skill, so a half-done swap would
  // show in the listing.
  write_file(destination / "SKILL.md", "old\n");
  write_file(destination / "extra.md", "old extra\n");
  const Strings before = tree_of(destination);

  LoweringReport report;
  Result<bool> swapped = stage_skill(skill, destination, "claude", report, "demo");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(tree_of(destination), before);
  EXPECT_EQ(read_file(destination / "SKILL.md"), "old\n");
  EXPECT_EQ(test::names_in(destination.parent_path()), Strings{std::string(252, 'n')});

  // A copy that fails half-way, on a FIFO.
  fs::path short_destination = tmp / ".claude/skills/demo";
  write_file(short_destination / "SKILL.md", "old\n");
  // A FIFO is neither a file nor a folder, and opening one for reading can block until a writer
  // appears, so it has to be refused. Its name sorts after the other entries.
  ASSERT_EQ(::mkfifo((skill / "zz-pipe").c_str(), 0644), 0);
  Result<bool> copied = write_staged_skill(skill, short_destination, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(tree_of(short_destination), Strings{"SKILL.md"});
  // Both destinations share a parent, so this listing also shows that the failed copy left no
  // temporary folder.
  EXPECT_EQ(test::names_in(short_destination.parent_path()), (Strings{"demo", std::string(252, 'n')}));

  // A missing SKILL.md is an I/O error of its own.
  fs::remove(skill / "SKILL.md");
  // The FIFO is still in the folder, yet the error is about SKILL.md, so a missing SKILL.md is
  // reported ahead of an unsupported entry.
  Result<CompiledSkill> missing = compile_skill(skill, "claude", report, "demo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "I/O operation failed for <unknown>: No such file or directory");
}

TEST(SkillVariantsTest, PreviewReportsWithoutWriting) {
  TempDir tmp;
  // The quotes make 'no' a string where a boolean is expected, and the name is missing, so the
  // preview has one error and one warning to report.
  fs::path skill = make_skill(tmp, "---\ndescription: d\nuser-invocable: 'no'\n---\nBody.\n");
  const Strings before = tree_of(tmp.path());
  LoweringReport report;
  for (const char* harness : {"claude", "pi"}) {
    // A schema error does not make the preview fail; it returns true and leaves the problem in the
    // report.
    ASSERT_TRUE(preview_skill(skill, harness, "demo", report));
  }
  EXPECT_EQ(tree_of(tmp.path()), before);
  const std::string missing_name =
      "skill-schema-error|skill `demo`: skill field `name` has invalid value `missing`; allowed: string";
  const std::string not_bool =
      "skill-schema-warning|skill `demo`: skill field `user-invocable` has unsupported value `no`; expected: boolean";
  // Both harnesses write to the same report, so the pair appears twice, once for each.
  EXPECT_EQ(diagnostics_text(report), (Strings{missing_name, not_bool, missing_name, not_bool}));
}

TEST(SkillVariantsTest, OneWalkServesEveryHarness) {
  TempDir tmp;
  fs::path skill = make_skill(tmp);
  SkillTrees trees;
  // The pointer leads to the tree kept in trees, so trees must outlive it.
  Result<const platform::fs::PathTree*> first = trees.base_tree(skill);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->count("reference"), 1u);
  // A folder has an entry without a hash; only files carry one.
  EXPECT_FALSE((*first)->at("reference").has_value());
  // Walked once: a file added later is not seen by the later compiles.
  write_file(skill / "late.md", "late\n");
  LoweringReport report;
  Result<CompiledSkill> compiled = compile_skill(skill, "pi", report, "demo", trees);
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->entries.count("late.md"), 0u);
  Result<const platform::fs::PathTree*> again = trees.base_tree(skill);
  ASSERT_TRUE(again);
  // Compares the pointers, not the trees: the second call must return the stored tree, not an
  // equal new one.
  EXPECT_EQ(*again, *first);

  // A folder below the root, named in a roundabout way; the top-level
  // variants folder adds nothing.
  write_file(skill / "variants/claude/SKILL.md", "Claude.\n");
  platform::fs::PathTree below;
  // The path has to be normalised before the variants rule is applied: taken literally it starts
  // with variants and would be skipped. The keys are relative to the skill root, not to the folder
  // that is listed.
  ASSERT_TRUE(list_skill_files(skill, skill / "./variants/../reference", below));
  EXPECT_EQ(below, (platform::fs::PathTree{{"reference", std::nullopt},
                                           {"reference/notes.md", hash::sha256_hex("Notes.\n").value()}}));
  platform::fs::PathTree none;
  // Asking for a folder under variants succeeds and adds no entries.
  ASSERT_TRUE(list_skill_files(skill, skill / "variants/claude", none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kivo::compiler::variants
