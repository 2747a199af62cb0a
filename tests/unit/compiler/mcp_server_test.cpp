/*
 * Checks how MCP server manifests are loaded from `mcp/<folder>/mcp.toml` under a package root and
 * how their environment references are tested. Loading gives either the full list of servers or
 * one error for the whole root, with entries that hold no manifest file passed over. The tests
 * build real trees in temporary directories, including links and an oversized file. The
 * environment check is separate: it takes loaded definitions and adds warnings instead of failing.
 */
#include "compiler/config_entries/mcp_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::compiler::config_entries {
namespace {

namespace stdfs = std::filesystem;

// Reduces a load to one string, so success and the exact error text can be compared in the same
// way.
std::string load_error(const stdfs::path& root) {
  auto loaded = load_mcp_servers(root, "_self", 0);
  return loaded ? "ok" : loaded.error().message();
}

TEST(McpServerTest, LoadsDefaultsNamesAndFileOrder) {
  test::TempDir tmp;
  test::write_file(tmp / "mcp/b/mcp.toml", "command = \"b-server\"\n");
  // Written after `b` and named `github`, yet expected first: servers come in order of folder, not
  // of creation or server name. The unknown keys `extra` and `note` are there to show that they
  // are tolerated.
  test::write_file(tmp / "mcp/a/mcp.toml",
                   "name = \"github\"\ncommand = \"npx\"\nargs = [\"-y\", \"gh\"]\nvisibility = \"exported\"\n"
                   "targets = [\".claude\"]\nextra = 1\n"
                   "[env]\nZ_TOKEN = { from = \"env\", var = \"GH_TOKEN\", note = \"x\" }\n"
                   "A_HOST = { from = \"env\", var = \"GH_HOST\" }\n");
  // From here on, nothing may produce a server: a hidden folder, a folder without a manifest, a
  // loose file, and a directory that bears the manifest's name.
  test::write_file(tmp / "mcp/.hidden/mcp.toml", "command = \"x\"\n");
  test::write_file(tmp / "mcp/empty/readme.md", "");
  test::write_file(tmp / "mcp/plain.toml", "command = \"x\"\n");
  stdfs::create_directories(tmp / "mcp/dir-named/mcp.toml");

  auto loaded = load_mcp_servers(tmp.path(), "acme", 7);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  const McpServerDef& github = (*loaded)[0];
  EXPECT_EQ(github.name, "github");
  EXPECT_EQ(github.command, "npx");
  EXPECT_EQ(github.args, (std::vector<std::string>{"-y", "gh"}));
  EXPECT_EQ(github.visibility, "exported");
  EXPECT_EQ(github.targets, (std::vector<std::string>{".claude"}));
  ASSERT_EQ(github.env.size(), 2u);
  EXPECT_EQ(github.env.entries()[0].first, "Z_TOKEN") << "file order, not sorted";
  EXPECT_EQ(github.env.entries()[0].second, EnvRef{EnvRef::Env{"GH_TOKEN"}});
  EXPECT_EQ(github.env.entries()[1].first, "A_HOST");
  EXPECT_EQ(github.source, "acme");
  EXPECT_EQ(github.root_order, 7u);

  const McpServerDef& b = (*loaded)[1];
  // A manifest with only a command takes its name from the folder and the default visibility
  // `local`.
  EXPECT_EQ(b.name, "b");
  EXPECT_TRUE(b.args.empty());
  EXPECT_TRUE(b.env.empty());
  EXPECT_EQ(b.visibility, "local");
  EXPECT_TRUE(b.targets.empty());
}

TEST(McpServerTest, NoFolderMeansNoServers) {
  test::TempDir tmp;
  EXPECT_EQ(load_error(tmp.path()), "ok");
  // A plain file where the folder should be counts as no servers, not as an error.
  test::write_file(tmp / "mcp", "not a folder");
  auto loaded = load_mcp_servers(tmp.path(), "_self", 0);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
}

TEST(McpServerTest, BadFilesFailTheWholeRoot) {
  struct Case {
    const char* toml;
    std::string error;  // after "failed to parse {path}: "
  };
  // Positions point at the offending value: in `command = 1` the value starts at column 11. A
  // missing field is reported at the table that lacks it, and the variant name is case-sensitive,
  // so `Env` is refused.
  const Case cases[] = {
      {"args = []\n", "missing field `command` (line 1, column 1)"},
      {"command = 1\n", "invalid type: integer `1`, expected a string (at `command`, line 1, column 11)"},
      {"command = \"x\"\nenv = { K = \"V\" }\n",
       "invalid type: string \"V\", expected internally tagged enum EnvRef (at `env.K`, line 2, column 13)"},
      {"command = \"x\"\n[env]\nK = { var = \"V\" }\n", "missing field `from` (at `env.K`, line 3, column 5)"},
      {"command = \"x\"\n[env]\nK = { from = \"Env\", var = \"V\" }\n",
       "unknown variant `Env`, expected `env` (at `env.K.from`, line 3, column 14)"},
      {"command = \"x\"\n[env]\nK = { from = \"env\" }\n", "missing field `var` (at `env.K`, line 3, column 5)"},
      {"command = \"x\"\ncommand = \"y\"\n",
       "Error while parsing key-value pair: cannot redefine existing string 'command' (line 2, column 11)"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    // A valid neighbour that sorts first. It must not come back as a partial result once `b`
    // fails.
    test::write_file(tmp / "mcp/a/mcp.toml", "command = \"fine\"\n");
    test::write_file(tmp / "mcp/b/mcp.toml", c.toml);
    EXPECT_EQ(load_error(tmp.path()),
              "config error: invalid config: failed to parse " + (tmp / "mcp/b/mcp.toml").string() + ": " + c.error)
        << c.toml;
  }
}

TEST(McpServerTest, UnreadableOrLinkedOutManifestIsTheGenericIoError) {
  test::TempDir tmp;
  // The byte 0xff cannot occur in UTF-8, so the text is refused before any TOML error could arise.
  test::write_file(tmp / "mcp/a/mcp.toml", "command = \"\xff\"\n");
  EXPECT_EQ(load_error(tmp.path()),
            "I/O operation failed for <unknown>: " + std::make_error_code(std::errc::illegal_byte_sequence).message());

  test::TempDir linked;
  test::TempDir outside;
  test::write_file(outside / "server/mcp.toml", "command = \"cat\"\nargs = [\"secret\"]\n");
  stdfs::create_directories(linked / "mcp");
  stdfs::create_symlink(outside / "server", linked / "mcp/evil");
  // The link leads outside the package root, so its manifest is refused. The message gives the
  // path through the link, not the target.
  EXPECT_EQ(load_error(linked.path()), "I/O operation failed for <unknown>: unsupported filesystem entry: " +
                                           (linked / "mcp/evil/mcp.toml").string());

  // A manifest past the document cap is refused unread.
  test::TempDir huge;
  test::write_file(huge / "mcp/a/mcp.toml", "");
  // The expected message holds the resolved path, which differs from the plain one wherever the
  // temporary directory is itself reached through a link.
  std::filesystem::path manifest = stdfs::canonical(huge / "mcp/a/mcp.toml");
  // Grows the existing empty file to one byte over the cap without writing that much data.
  ASSERT_EQ(::truncate(manifest.c_str(), static_cast<off_t>(platform::fs::k_max_document_bytes + 1)), 0);
  EXPECT_EQ(load_error(huge.path()),
            "I/O operation failed for <unknown>: file larger than 16 MiB: " + manifest.string());

  // Links inside the package are followed.
  test::TempDir inside;
  test::write_file(inside / "servers/one/mcp.toml", "command = \"one\"\n");
  stdfs::create_directories(inside / "mcp");
  // The relative target is resolved from the link's own folder `mcp`, so it ends at `servers/one`
  // inside the root.
  stdfs::create_symlink("../servers/one", inside / "mcp/one");
  auto loaded = load_mcp_servers(inside.path(), "_self", 0);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().name, "one");
}

TEST(McpServerTest, EnvCheckWarnsPerUnresolvedReference) {
  test::ScopedEnv unset("KIVO_TEST_MCP_UNSET", std::nullopt);
  test::ScopedEnv empty("KIVO_TEST_MCP_EMPTY", "");
  test::ScopedEnv bad("KIVO_TEST_MCP_BAD", "\xff");
  test::ScopedEnv good("KIVO_TEST_MCP_GOOD", "v");
  McpServerDef server;
  server.name = "gh";
  server.source = "acme";
  server.env.insert_or_assign("A", EnvRef{EnvRef::Env{"KIVO_TEST_MCP_UNSET"}});
  server.env.insert_or_assign("B", EnvRef{EnvRef::Env{"KIVO_TEST_MCP_UNSET"}});
  server.env.insert_or_assign("C", EnvRef{EnvRef::Env{"KIVO_TEST_MCP_EMPTY"}});
  server.env.insert_or_assign("D", EnvRef{EnvRef::Env{"KIVO_TEST_MCP_BAD"}});
  server.env.insert_or_assign("E", EnvRef{EnvRef::Env{"KIVO_TEST_MCP_GOOD"}});
  // The explicit length 20 keeps the NUL and the `x` after the 18-character name. A lookup that
  // stopped at the NUL would find the variable that is set, but this reference must count as
  // unset.
  server.env.insert_or_assign("F", EnvRef{EnvRef::Env{std::string("KIVO_TEST_MCP_GOOD\0x", 20)}});

  Diagnostics diagnostics;
  check_mcp_env({server}, diagnostics);
  std::vector<std::string> messages;
  for (const Diagnostic& d : diagnostics) {
    EXPECT_EQ(d.code, "mcp-env-missing");
    EXPECT_EQ(d.level, DiagnosticLevel::Warning);
    // Unlike the lowering notes, these warnings carry no category.
    EXPECT_FALSE(d.category);
    messages.push_back(d.message);
  }
  auto line = [](std::string_view var, std::string_view key) {
    return "MCP server `gh` (from `acme`): env var `" + std::string(var) + "` (referenced by `" + std::string(key) +
           "`) is not set \u2014 the server may fail at runtime";
  };
  // A and B name the same variable and still give a warning each. C is missing because an empty
  // value counts as set, while D is listed because a value that is not UTF-8 does not.
  EXPECT_EQ(messages, (std::vector<std::string>{line("KIVO_TEST_MCP_UNSET", "A"), line("KIVO_TEST_MCP_UNSET", "B"),
                                                line("KIVO_TEST_MCP_BAD", "D"),
                                                line(std::string("KIVO_TEST_MCP_GOOD\0x", 20), "F")}));
}

}  // namespace
}  // namespace kivo::compiler::config_entries
