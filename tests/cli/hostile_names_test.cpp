#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git_project.hpp"

// Names a package, a manifest or the command line can hand kivo that no
// file or harness key can carry: NUL, line breaks, other control
// characters and names past the file system's limit. Each is refused by
// name before anything is written, and the next sync is not stuck.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* k_reviewer_body = "description: Reviews changes\n---\nReview the diff.\n";

class HostileNamesCli : public GitProject {
 protected:
  // A new project whose dependency `pkg` holds `files`, published on a
  // remote of its own; `dependency` is added to its table.
  void fresh_project(std::map<std::string, std::string> files, const std::string& dependency = "",
                     const std::string& targets = "\".claude\"") {
    stdfs::remove_all(project());
    stdfs::create_directories(project());
    files.emplace("kivo.toml", "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n");
    std::string url = publish("pkg" + std::to_string(++m_remotes), files);
    write_file(project() / "kivo.toml", "[dependencies.pkg]\nurl = \"" + url + "\"\nversion = \"^1.0\"\n" + dependency +
                                            "\n[settings]\ntargets = [" + targets + "]\n");
  }

  // The package of the shared fixture: agent `reviewer`, skill `review`.
  void fresh_default_project(const std::string& dependency = "") { fresh_project(package_files(), dependency); }

  // The entries kivo wrote whose name holds a control character or is
  // longer than a file system takes. The staged copy of a package is the
  // package as fetched.
  std::vector<std::string> unnameable_entries() const {
    std::vector<std::string> found;
    for (auto entry = stdfs::recursive_directory_iterator(project()); entry != stdfs::recursive_directory_iterator();
         ++entry) {
      if (entry->path() == project() / ".kivo/staging") {
        entry.disable_recursion_pending();
        continue;
      }
      std::string name = entry->path().filename().string();
      bool control = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
      if (control || name.size() > 255) {
        found.push_back(entry->path().lexically_relative(project()).string());
      }
    }
    return found;
  }

  // A sync's report with every name escaped: no byte below 0x20 but the
  // line feeds that end its own lines.
  static void expect_one_line_per_message(const RunResult& run, const std::string& what) {
    for (const std::string* stream : {&run.out, &run.err}) {
      for (char c : *stream) {
        EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            << what << ": " << *stream;
      }
    }
  }

  int m_remotes = 0;
};

// The canonical copy, the lock and the journal saw one path while the
// system saw another, cut at the NUL: a skill walked its own folder without
// end; an agent was written as `.kivo/agents/a` and recorded as
// `agents/a\0b.md`, leaving a journal that stopped every later sync.
TEST_F(HostileNamesCli, NulInARenameIsRefusedAndTheNextSyncIsNotStuck) {
  struct Case {
    std::string rename;
    std::string shown;      // the new text as the error shows it
    std::string dest_text;  // the destination it would make
  };
  const Case cases[] = {
      {"review = \"a\\u0000b\"", "a\\u{0}b", "skills/a\\u{0}b"},
      {"reviewer = \"a\\u0000b\"", "a\\u{0}b", "agents/a\\u{0}b.md"},
      {"reviewer = \"\\u0000\"", "\\u{0}", "agents/\\u{0}.md"},
      {"review = \"skills/x\\u0000/y\"", "skills/x\\u{0}/y", "skills/x\\u{0}/y"},
  };
  fresh_default_project();
  const std::string manifest = read_file(project() / "kivo.toml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rename);
    std::string renamed = manifest;
    renamed.insert(renamed.find("\n[settings]"), "rename = { " + c.rename + " }\n");
    write_file(project() / "kivo.toml", renamed);
    RunResult sync = kivo({"sync"});
    EXPECT_EQ(sync.exit_code, 3) << sync.err;
    EXPECT_EQ(sync.err, "error: source error: pkg: invalid rename destination `" + c.shown +
                            "`: destination path cannot hold control characters: " + c.dest_text + "\n");
    EXPECT_FALSE(stdfs::exists(project() / ".kivo/pending-canonical.json"));
    EXPECT_FALSE(stdfs::exists(project() / "kivo.lock"));
  }
  write_file(project() / "kivo.toml", manifest);
  RunResult fixed = kivo({"sync"});
  EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/skills/review/SKILL.md"));
}

// A name becomes a file, a folder or a key of a harness file, and it shows
// in the report: a line break there would forge a line, an escape
// sequence would reach the terminal.
TEST_F(HostileNamesCli, ControlCharactersInPackageNamesAreRefused) {
  const std::string hook_fragment = R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x"}]}]}})";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string dependency;
    int exit_code;
    std::vector<std::string> shown;  // in standard output or error
  };
  const Case cases[] = {
      {"agents: skipped, the others installed",
       {{"agents/reviewer.md", std::string("---\nname: \"a\\nb\"\n") + k_reviewer_body},
        {"agents/esc.md", std::string("---\nname: \"a\\e]0;x\\ab\"\n") + k_reviewer_body},
        {"agents/a\rb.md", std::string("---\nname: fine\n") + k_reviewer_body},
        {"skills/review/SKILL.md", "---\nname: review\ndescription: x\n---\nx\n"}},
       "",
       0,
       {"  error: agent `a\\nb` holds a control character; skipping native agent\n",
        "  error: agent `a\\u{1b}]0;x\\u{7}b` holds a control character; skipping native agent\n",
        "  error: agent `a\\rb` holds a control character; skipping agent from source `pkg`\n",
        "  + skills/review (skill)\n"}},
      {"line break in a rename",
       package_files(),
       "rename = { review = \"a\\nb\" }\n",
       3,
       {"error: source error: pkg: invalid rename destination `a\\nb`: destination path cannot hold control "
        "characters: skills/a\\nb\n"}},
      {"tab in a skill folder",
       {{"skills/a\tb/SKILL.md", "---\nname: ab\ndescription: x\n---\nx\n"}},
       "",
       3,
       {"error: source error: pkg: cannot place skill `a\\tb`: destination path cannot hold control characters: "
        "skills/a\\tb\n"}},
      {"line break in a hook name",
       {{"hooks/guard/hook.toml", "name = \"a\\nb\"\nvisibility = \"exported\"\n[targets.\".claude\"]\n"},
        {"hooks/guard/claude.json", hook_fragment},
        {"agents/reviewer.md", std::string("---\nname: reviewer\n") + k_reviewer_body}},
       "",
       2,
       {"/hooks/guard/hook.toml: invalid name `a\\nb`: must not hold control characters\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_project(c.files, c.dependency);
    RunResult sync = kivo({"sync"});
    EXPECT_EQ(sync.exit_code, c.exit_code) << sync.out << sync.err;
    for (const std::string& shown : c.shown) {
      EXPECT_NE((sync.out + sync.err).find(shown), std::string::npos) << shown << "\n" << sync.out << sync.err;
    }
    expect_one_line_per_message(sync, c.what);
    EXPECT_EQ(unnameable_entries(), std::vector<std::string>{});
  }
}

TEST_F(HostileNamesCli, ControlCharactersInTheProjectsNamesAreRefused) {
  fresh_default_project();
  // The project's own MCP server: its name would be a key of `.mcp.json`.
  write_file(project() / "mcp/srv/mcp.toml", "name = \"a\\nb\"\ncommand = \"npx\"\n");
  RunResult sync = kivo({"sync"});
  ASSERT_EQ(sync.exit_code, 0) << sync.err;
  EXPECT_NE(sync.err.find("  warning: failed to scan local MCP items: config error: invalid config: " +
                          (project() / "mcp/srv/mcp.toml").string() +
                          ": invalid name `a\\nb`: must not hold control characters\n"),
            std::string::npos)
      << sync.err;
  EXPECT_FALSE(stdfs::exists(project() / ".claude/.mcp.json"));
  expect_one_line_per_message(sync, "mcp");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"rename", "skills/review", "skills/a\nb"},
       "error: source error: rename: invalid destination path `skills/a\\nb`: destination path cannot hold control "
       "characters: skills/a\\nb\n"},
      {{"rename", "skills/re\x1bview", "skills/b"},
       "error: source error: rename: invalid path `skills/re\\u{1b}view`: destination path cannot hold control "
       "characters: skills/re\\u{1b}view\n"},
      {{"link", ".cl\naude"}, "error: link error: .cl\\naude: target name must not hold control characters\n"},
  };
  const std::string manifest = read_file(project() / "kivo.toml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult run = kivo(c.args);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(project() / "kivo.toml"), manifest);
    EXPECT_EQ(unnameable_entries(), std::vector<std::string>{});
  }

  // A lock that records such a path is refused when it is read.
  std::string lock = read_file(project() / "kivo.lock");
  std::size_t at = lock.find("\"skills/review\"");
  ASSERT_NE(at, std::string::npos) << lock;
  lock.replace(at, 15, "\"skills/re\\nview\"");
  write_file(project() / "kivo.lock", lock);
  RunResult list = kivo({"list"});
  EXPECT_NE(list.exit_code, 0);
  EXPECT_NE(list.err.find("destination path cannot hold control characters: skills/re\\nview"), std::string::npos)
      << list.err;
}

// A name the file system cannot hold failed each write with its errno text
// while the sync said `ok`; a skill folder of 251 to 255 bytes failed on
// the name of its backup and left its journal behind.
TEST_F(HostileNamesCli, NamesTooLongForTheFileSystemAreRefusedUpFront) {
  const std::string agent_refused = "makes a file name longer than 255 bytes; skipping native agent\n";
  auto agent = [](std::size_t length) {
    return "---\nname: " + std::string(length, 'a') + "\n" + k_reviewer_body;
  };
  const std::string skill = "---\nname: s\ndescription: x\n---\nx\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    int exit_code;
    std::vector<std::string> shown;      // in standard output or error
    std::vector<std::string> installed;  // files the sync writes
  };
  const Case cases[] = {
      {"the longest names that fit, and agents past them",
       {{"agents/huge.md", agent(5000)},
        {"agents/over.md", agent(251)},
        {"agents/fits.md", agent(250)},
        {"skills/" + std::string(250, 's') + "/SKILL.md", skill}},
       0,
       {"  error: agent `" + std::string(5000, 'a') + "` " + agent_refused,
        "  error: agent `" + std::string(251, 'a') + "` " + agent_refused},
       {".codex/agents/" + std::string(250, 'a') + ".toml", ".claude/skills/" + std::string(250, 's') + "/SKILL.md"}},
      {"a skill folder whose backup would not fit",
       {{"skills/" + std::string(251, 's') + "/SKILL.md", skill}},
       3,
       {"error: source error: pkg: cannot place skill `" + std::string(251, 's') + "`: name `" +
        std::string(251, 's') + "` makes a file name longer than 255 bytes\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_project(c.files, "", "\".claude\", \".codex\"");
    // A refused sync is refused again the same way, not stopped by a journal.
    for (int run = 0; run < (c.exit_code == 0 ? 1 : 2); ++run) {
      RunResult sync = kivo({"sync"});
      EXPECT_EQ(sync.exit_code, c.exit_code) << sync.out << sync.err;
      EXPECT_EQ((sync.out + sync.err).find("could not write"), std::string::npos) << sync.out << sync.err;
      EXPECT_EQ((sync.out + sync.err).find("too long"), std::string::npos) << sync.out << sync.err;
      for (const std::string& shown : c.shown) {
        EXPECT_NE((sync.out + sync.err).find(shown), std::string::npos) << sync.out << sync.err;
      }
    }
    EXPECT_FALSE(stdfs::exists(project() / ".kivo/pending-canonical.json"));
    for (const std::string& file : c.installed) {
      EXPECT_TRUE(stdfs::exists(project() / file)) << file;
    }
    EXPECT_EQ(unnameable_entries(), std::vector<std::string>{});
  }
}

// `.claude/.mcp.json` holding a key twice lost the first at the next sync:
// the file is written back with one member per key.
TEST_F(HostileNamesCli, RepeatedKeyInAUsersHarnessFileIsRefusedAndTheFileKept) {
  fresh_default_project();
  write_file(project() / "mcp/github/mcp.toml", "command = \"npx\"\n");
  struct Case {
    std::string file;
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {".claude/.mcp.json",
       "{\"mcpServers\": {\"user\": {\"command\": \"a\"}, \"user\": {\"command\": \"b\"}}}", "user"},
      {".claude/.mcp.json", "{\"mcpServers\": {}, \"note\": 1, \"note\": 2}", "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(project() / c.file, c.text);
    RunResult sync = kivo({"sync"});
    EXPECT_NE(sync.exit_code, 0);
    EXPECT_NE((sync.out + sync.err)
                  .find((project() / c.file).string() + " is not valid JSON: duplicate key `" + c.key + "`"),
              std::string::npos)
        << sync.out << sync.err;
    EXPECT_EQ(read_file(project() / c.file), c.text);
  }
}

}  // namespace
}  // namespace kivo::test
