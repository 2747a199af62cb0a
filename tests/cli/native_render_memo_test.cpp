#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/git_project.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::test::render_memo {
namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string> k_harness_targets = {".claude", ".codex", ".cursor", ".opencode", ".pi"};

std::string native_file(const std::string& target, const std::string& agent) {
  return target + "/agents/" + agent + (target == ".codex" ? ".toml" : ".md");
}

// Rewrites the first byte of the file, keeping its size and modification
// time, as an edit within the second of the last sync would look.
void edit_keeping_size_and_mtime(const stdfs::path& path, char from, char to) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  std::string text = read_file(path);
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text[at] = to;
  write_file(path, text);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class NativeRenderMemoCli : public GitProject {
 protected:
  stdfs::path memo() const { return project() / ".kivo/cache/native-renders"; }

  // Every native agent file, the lock and the native agent manifest.
  std::map<std::string, std::string> outputs() const {
    std::map<std::string, std::string> out;
    for (const std::string& target : k_harness_targets) {
      for (const char* agent : {"coder", "plain"}) {
        out[native_file(target, agent)] = read_file(project() / native_file(target, agent));
      }
    }
    out["kivo.lock"] = read_file(project() / "kivo.lock");
    out[".kivo/native-agents.json"] = read_file(project() / ".kivo/native-agents.json");
    return out;
  }

  void write_project(const std::string& alias_model) {
    write_file(project() / "kivo.toml",
               "[settings]\ntargets = [\".claude\", \".codex\", \".cursor\", \".opencode\", \".pi\"]\n\n"
               "[models.fast]\nmodel = \"" + alias_model + "\"\n\n[dependencies.pkg]\npath = \"../pkg\"\n");
  }
};

// A sync that finds an agent's inputs and its native files as it left them
// does not lower the agent again, yet it ends where lowering would have: the
// same files, lock and manifest, and the same warnings. Every change of an
// input or of a native file is still seen. Each step syncs the project the
// step before left.
TEST_F(NativeRenderMemoCli, AnUnchangedAgentIsNotLoweredAgainAndEveryChangeIsSeen) {
  // `skills` is dropped for Codex and `effort` only approximated elsewhere:
  // the render warns.
  write_file(tmp() / "pkg/agents/coder.md",
             "---\nname: coder\ndescription: Writes code\nmodel: fast\neffort: high\nskills:\n  - review\n---\n"
             "Write it.\n");
  write_file(tmp() / "pkg/skills/review/SKILL.md", "---\nname: review\ndescription: How to review\n---\nLook.\n");
  write_file(tmp() / "pkg/agents/plain.md", "---\nname: plain\ndescription: Plain one\n---\nBe plain.\n");
  write_project("claude-sonnet-4");
  const stdfs::path p = project();
  RunResult cold = kivo({"sync"});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  ASSERT_TRUE(stdfs::is_regular_file(memo()));
  EXPECT_NE(read_file(p / ".claude/agents/coder.md").find("claude-sonnet-4"), std::string::npos);
  // The second run records the native files in the stat index.
  RunResult second = kivo({"sync"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::map<std::string, std::string> written = outputs();
  ASSERT_NE(cold.err.find("1 field dropped for .codex (skills)"), std::string::npos) << cold.err;

  {
    SCOPED_TRACE("a no-op ends where a forced sync does, with the same warnings");
    const std::string memo_text = read_file(memo());
    RunResult noop = kivo({"sync"});
    ASSERT_EQ(noop.exit_code, 0) << noop.err;
    EXPECT_EQ(noop.out, "\n  already up to date\n");
    EXPECT_EQ(noop.err, second.err);
    EXPECT_EQ(outputs(), written);
    EXPECT_EQ(read_file(memo()), memo_text);
    stdfs::remove(memo());
    RunResult forced = kivo({"sync", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.err, second.err);
    EXPECT_EQ(outputs(), written);
    EXPECT_EQ(read_file(memo()), memo_text);
  }
  {
    SCOPED_TRACE("a store agent edited within its size and second reaches every harness");
    ASSERT_EQ(kivo({"sync"}).exit_code, 0);
    edit_keeping_size_and_mtime(p / ".kivo/agents/coder.md", 'W', 'V');
    RunResult edited = kivo({"sync"});
    ASSERT_EQ(edited.exit_code, 0) << edited.err;
    for (const std::string& target : k_harness_targets) {
      EXPECT_NE(read_file(p / native_file(target, "coder")).find("Vrites code"), std::string::npos) << target;
    }
  }
  {
    SCOPED_TRACE("a native file edited within its size and second is repaired");
    write_project("claude-sonnet-4");
    stdfs::remove_all(p / ".kivo");
    ASSERT_EQ(kivo({"sync"}).exit_code, 0);
    ASSERT_EQ(kivo({"sync"}).exit_code, 0);
    ASSERT_EQ(outputs(), written);
    edit_keeping_size_and_mtime(p / ".pi/agents/coder.md", 'W', 'V');
    RunResult repaired = kivo({"sync"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
    EXPECT_NE(repaired.err.find("repaired diverged native agent: .pi/agents/coder.md"), std::string::npos)
        << repaired.err;
    EXPECT_EQ(outputs(), written);
  }
  {
    SCOPED_TRACE("a new target of the model alias reaches the native files");
    write_project("claude-opus-4");
    RunResult rerouted = kivo({"sync"});
    ASSERT_EQ(rerouted.exit_code, 0) << rerouted.err;
    const std::string claude = read_file(p / ".claude/agents/coder.md");
    EXPECT_NE(claude.find("claude-opus-4"), std::string::npos) << claude;
    EXPECT_EQ(claude.find("claude-sonnet-4"), std::string::npos) << claude;
    write_project("claude-sonnet-4");
    ASSERT_EQ(kivo({"sync"}).exit_code, 0);
    ASSERT_EQ(kivo({"sync"}).exit_code, 0);
    EXPECT_EQ(outputs(), written);
  }
  {
    SCOPED_TRACE("a memo of another version, a corrupt one and a false one are not trusted");
    const std::string memo_text = read_file(memo());
    const std::size_t version_end = memo_text.find('\n', memo_text.find('\n') + 1);
    const std::string header = memo_text.substr(0, memo_text.find('\n') + 1);
    // Every entry claims a note no render gives.
    std::string entries;
    for (std::size_t at = version_end + 1; at < memo_text.size();) {
      std::size_t end = memo_text.find('\n', at);
      std::string line = memo_text.substr(at, end - at);
      at = end + 1;
      if (line.size() > 129 && line[64] == ' ' && line[129] == ' ') {
        entries += line.substr(0, 130) + "1\na invented\tinvented-field\tClaude\n";
      }
    }
    ASSERT_FALSE(entries.empty()) << memo_text;
    const std::string this_version = memo_text.substr(0, version_end + 1);
    {
      // The memo is what the no-op went by: a note only it holds is given.
      write_file(memo(), this_version + entries);
      RunResult trusted = kivo({"sync"});
      ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
      EXPECT_NE(trusted.err.find("field `invented-field` approximately mapped in Claude (invented)"),
                std::string::npos)
          << trusted.err;
      EXPECT_EQ(outputs(), written);
    }
    // An entry of this version whose file text is another: the file is read
    // and kept as lowering gives it.
    std::string false_checksum = memo_text;
    false_checksum[version_end + 1 + 65] = false_checksum[version_end + 1 + 65] == '0' ? '1' : '0';
    const std::vector<std::pair<std::string, std::string>> memos = {
        {"another version", header + "0.0.0-other\n" + entries},
        {"corrupt", this_version + entries + "not an entry\x01\n"},
        {"no header", entries},
        {"a false file checksum", false_checksum},
    };
    for (const auto& [what, text] : memos) {
      SCOPED_TRACE(what);
      write_file(memo(), text);
      RunResult run = kivo({"sync"});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.err, second.err);
      EXPECT_EQ(outputs(), written);
      EXPECT_EQ(read_file(memo()), memo_text);
    }
  }
}

}  // namespace
}  // namespace kivo::test::render_memo
