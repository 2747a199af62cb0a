#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/git_project.hpp"
#include "hash/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

// A sync that finds a skill and its copies as an earlier one left them
// keeps the copies without compiling the skill again: what it keeps is what
// a forced sync writes, and every change of what the compile reads or of a
// copy is still seen.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string> k_targets = {".claude", ".codex", ".cursor", ".opencode", ".pi"};

const std::string k_skill =
    "---\nname: review\ndescription: How to review\nwhen_to_use: On every change\n---\nLook closely.\n";

// The files of the targets and the lock, by path.
std::map<std::string, std::string> outputs_of(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  for (const std::string& target : k_targets) {
    for (const std::string& rel : tree_of(root / target)) {
      out[target + "/" + rel] = rel.ends_with("/") ? "" : read_file(root / target / rel);
    }
  }
  out["kivo.lock"] = read_file(root / "kivo.lock");
  return out;
}

class SkillProjectionsCli : public GitProject {
 protected:
  void SetUp() override {
    GitProject::SetUp();
    const std::map<std::string, std::string> files = {
        {"kivo.toml", "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n"},
        {"skills/review/SKILL.md", k_skill},
        {"skills/review/reference/checklist.md", "# Checklist\n- tests\n"},
        {"skills/review/variants/claude/SKILL.md", "---\nname: review\n---\nClaude looks closely.\n"},
    };
    GitRemote& pkg = remote("pkg");
    pkg.commit(files, "release");
    pkg.tag("v1.0.0");
    write_manifest(pkg.url(), k_targets, "^1.0");
  }

  stdfs::path memo() const { return project() / ".kivo/cache/skill-projections"; }
  stdfs::path store_skill() const { return project() / ".kivo/skills/review"; }

  RunResult sync(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"sync"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult run = kivo(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run;
  }

  // Every target's copy of the skill holds `rel`, or none does.
  void expect_in_every_target(const std::string& rel, bool present = true) const {
    for (const std::string& target : k_targets) {
      EXPECT_EQ(stdfs::exists(project() / target / "skills/review" / rel), present) << target << " " << rel;
    }
  }
};

TEST_F(SkillProjectionsCli, ANoOpKeepsWhatAForcedSyncWritesAndEveryChangeIsSeen) {
  sync();
  ASSERT_TRUE(stdfs::is_regular_file(memo()));
  const std::string recorded = read_file(memo());
  const long long recorded_at = mtime_of(memo());
  EXPECT_NE(read_file(project() / ".codex/skills/review/SKILL.md").find("On every change"), std::string::npos);
  EXPECT_NE(read_file(project() / ".claude/skills/review/SKILL.md").find("Claude looks closely."), std::string::npos);

  // The no-op finds every record: the memo is not written again.
  RunResult noop = sync();
  EXPECT_EQ(noop.out, "\n  already up to date\n");
  const std::map<std::string, std::string> kept = outputs_of(project());
  EXPECT_EQ(read_file(memo()), recorded);
  EXPECT_EQ(mtime_of(memo()), recorded_at);
  sync({"--force"});
  EXPECT_EQ(outputs_of(project()), kept);

  // A store edit keeping size and time is compiled into every target.
  const std::size_t body = k_skill.find("Look closely.");
  edit_keeping_size_and_mtime(store_skill() / "SKILL.md", body);
  sync();
  for (const std::string target : {".codex", ".cursor", ".opencode", ".pi"}) {
    EXPECT_NE(read_file(project() / target / "skills/review/SKILL.md").find("#ook closely."), std::string::npos)
        << target;
  }
  write_file(store_skill() / "SKILL.md", k_skill);
  sync({"--force"});
  EXPECT_EQ(outputs_of(project()), kept);

  // A folder the store's checksum does not see still reaches every copy;
  // a variant folder's warning is given on every sync.
  stdfs::create_directories(store_skill() / "extra");
  stdfs::create_directories(store_skill() / "variants/opus");
  for (int run = 0; run < 2; ++run) {
    RunResult warned = sync();
    EXPECT_NE(warned.err.find("skill `review`: unknown harness variant `opus` under variants/"), std::string::npos)
        << warned.err;
    expect_in_every_target("extra");
  }
  stdfs::remove_all(store_skill() / "extra");
  stdfs::remove_all(store_skill() / "variants/opus");
  sync();
  expect_in_every_target("extra", false);

  // An edited copy, or a file added to one, is repaired.
  edit_keeping_size_and_mtime(project() / ".codex/skills/review/SKILL.md");
  write_file(project() / ".cursor/skills/review/mine.md", "mine\n");
  RunResult repaired = sync();
  EXPECT_NE(repaired.err.find("repaired diverged native projection: .codex/skills/review/SKILL.md"),
            std::string::npos)
      << repaired.err;
  EXPECT_NE(repaired.err.find("repaired diverged native projection: .cursor/skills/review/SKILL.md"),
            std::string::npos)
      << repaired.err;
  EXPECT_EQ(outputs_of(project()), kept);

  // A setting that changes what the compile gives.
  const std::string manifest = read_file(project() / "kivo.toml");
  write_file(project() / "kivo.toml", manifest + "\n[skills.review]\nmodel_invocable = false\n");
  sync();
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".codex/skills/review/agents/openai.yaml"));
  EXPECT_NE(read_file(project() / ".claude/skills/review/SKILL.md").find("disable-model-invocation: true"),
            std::string::npos);
  write_file(project() / "kivo.toml", manifest);
  sync();
  EXPECT_EQ(outputs_of(project()), kept);
  EXPECT_EQ(read_file(memo()), recorded);
}

// A package of many skills, whose copies a sync looks at side by side: an
// edit, a removal or an addition deep inside any one copy is still repaired,
// also in the same sync as a copy repaired before it.
TEST_F(SkillProjectionsCli, AmongManySkillsAChangeDeepInsideAnyCopyIsSeen) {
  std::map<std::string, std::string> files = {{"kivo.toml", "[package]\nname = \"many\"\nversion = \"1.0.0\"\n"}};
  // Enough for the copies of a target to be looked at on several threads.
  for (int i = 0; i < 130; ++i) {
    const std::string name = fmt::format("s{:03}", i);
    files["skills/" + name + "/SKILL.md"] = fmt::format("---\nname: {}\ndescription: Skill {}\n---\nBody.\n", name, i);
    files["skills/" + name + "/reference/deep/note.md"] = "A note.\n";
  }
  GitRemote& many = remote("many");
  many.commit(files, "release");
  many.tag("v1.0.0");
  write_manifest(many.url(), k_targets, "^1.0");
  sync();
  const std::map<std::string, std::string> kept = outputs_of(project());
  EXPECT_EQ(sync().out, "\n  already up to date\n");

  const std::string note = "reference/deep/note.md";
  edit_keeping_size_and_mtime(project() / ".codex/skills/s003" / note);
  edit_keeping_size_and_mtime(project() / ".codex/skills/s090" / note);
  stdfs::remove(project() / ".pi/skills/s021" / note);
  write_file(project() / ".claude/skills/s129/reference/deep/mine.md", "mine\n");
  RunResult repaired = sync();
  for (const std::string copy : {".codex/skills/s003", ".codex/skills/s090", ".pi/skills/s021", ".claude/skills/s129"}) {
    EXPECT_NE(repaired.err.find("repaired diverged native projection: " + copy + "/SKILL.md"), std::string::npos)
        << copy << "\n" << repaired.err;
  }
  EXPECT_EQ(outputs_of(project()), kept);
  EXPECT_EQ(sync().out, "\n  already up to date\n");
}

// A memo that fails its checksum, or that another kivo version wrote, is
// not read: the sync compiles every skill and writes the memo anew.
TEST_F(SkillProjectionsCli, ADamagedMemoOrOneOfAnotherVersionIsNotRead) {
  sync();
  const std::string recorded = read_file(memo());
  const std::map<std::string, std::string> kept = outputs_of(project());
  const std::size_t version_end = recorded.find('\n', recorded.find('\n') + 1) + 1;
  const std::size_t sum_at = recorded.size() - 65;

  std::string damaged = recorded;
  damaged[version_end] = damaged[version_end] == '0' ? '1' : '0';
  // Another version's memo, whole: its checksum matches.
  std::string other = recorded.substr(0, recorded.find('\n') + 1) + "kivo 0.0.1-other\n" +
                      recorded.substr(version_end, sum_at - version_end);
  Result<std::string> sum = hash::sha256_hex(other);
  ASSERT_TRUE(sum);
  other += sum->substr(std::string_view("sha256:").size()) + "\n";

  for (const std::string& text : {damaged, other, std::string("kivo skill projections 1\n")}) {
    write_file(memo(), text);
    sync();
    EXPECT_EQ(read_file(memo()), recorded);
    EXPECT_EQ(outputs_of(project()), kept);
  }
  // What a sync killed while writing it left goes with the next one.
  write_file(memo().parent_path() / ".tmpAb12Cd", recorded.substr(0, 40));
  sync();
  EXPECT_EQ(names_in(memo().parent_path()),
            (std::vector<std::string>{"discovered-items", "skill-projections", "skill-refs", "stat-index"}));
}

}  // namespace
}  // namespace kivo::test
