#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/growth.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

// What a cloned or downloaded project can hold where kivo expects a
// manifest: each input stops the command with a clear error, never a
// crash, a hang or unbounded memory.
namespace kivo::test {
namespace {

std::string dotted(std::size_t segments) {
  std::string out = "a";
  for (std::size_t i = 1; i < segments; ++i) {
    out += ".a";
  }
  return out;
}

TEST(HostileManifestCli, TextThatBrokeTheTomlLibraryIsAParseError) {
  TempDir dir;
  std::filesystem::path project = std::filesystem::canonical(dir.path());
  const std::string parse_error = "error: config error: parse error: ";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[[[", "expected bare key starting character or string delimiter, saw '['"},
      {"[[", "encountered end-of-file (line 1, column 3)"},
      {"[[a]", "encountered end-of-file (line 1, column 5)"},
      {"[a.[", "expected bare key starting character or string delimiter, saw '['"},
      {"a=[[[", "encountered end-of-file"},
      {"café = 1", "expected '=', saw 'é' (line 1, column 4)"},
      {"[dependencies.café]", "expected ']', saw 'é' (line 1, column 18)"},
      {"naïve = 1", "expected '=', saw 'ï' (line 1, column 3)"},
      // The ends of each block of code points the library took for
      // unreachable after a key.
      {"a\u00a1 = 1", "(line 1, column 2)"},
      {"a\u0499 = 1", "(line 1, column 2)"},
      {"a\u2c5e = 1", "(line 1, column 2)"},
      {"a\u3057 = 1", "(line 1, column 2)"},
      {"a\ufb26 = 1", "(line 1, column 2)"},
      {"a\ufefe = 1", "(line 1, column 2)"},
      {"[" + dotted(50'000) + "]\n", "nesting deeper than 64 levels"},
      {"[" + dotted(40) + "]\n" + dotted(30) + " = 1\n", "nesting deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    write_file(project / "kivo.toml", c.text);
    RunResult run = run_kivo({"--root", project.string(), "sync"});
    std::string shown = c.text.substr(0, 30);
    EXPECT_EQ(run.exit_code, 2) << shown << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with(parse_error)) << shown << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << ": " << run.err;
  }
}

TEST(HostileManifestCli, ManifestThatIsNoSmallRegularFileIsRefusedByName) {
  TempDir dir;
  std::filesystem::path project = std::filesystem::canonical(dir.path());
  std::filesystem::path manifest = project / "kivo.toml";
  const std::string unsupported =
      "error: read file failed for " + manifest.string() + ": unsupported filesystem entry: " + manifest.string() + "\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string err;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0); }, unsupported},
      {"zero", [&] { std::filesystem::create_symlink("/dev/zero", manifest); }, unsupported},
      {"urandom", [&] { std::filesystem::create_symlink("/dev/urandom", manifest); }, unsupported},
      {"too large",
       [&] {
         write_file(manifest, "");
         ASSERT_EQ(::truncate(manifest.c_str(), off_t{16} << 20 | 1), 0);
       },
       "error: read file failed for " + manifest.string() + ": file larger than 16 MiB: " + manifest.string() + "\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(manifest);
    c.make();
    RunResult run = run_kivo({"--root", project.string(), "sync"});
    EXPECT_EQ(run.exit_code, 3) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

TEST(HostileManifestCli, NulInTargetsDependencyNamesAndPathsIsRefused) {
  TempDir dir;
  std::filesystem::path project = std::filesystem::canonical(dir.path());
  const std::string nul_path =
      "error: config error: parse error: invalid value: string \"a\\0b\", expected a path without NUL characters (at ";
  struct Case {
    std::string toml;
    std::string err;
  };
  const Case cases[] = {
      {"[settings]\ntargets = [\"a\\u0000b\"]\n", nul_path + "`settings.targets[0]`, line 2, column 12)\n"},
      {"[dependencies]\n\"a\\u0000b\" = { path = \"x\" }\n",
       "error: config error: parse error: dependency name \"a\\0b\" holds a NUL character (at `dependencies`, line 2, "
       "column 1)\n"},
      {"[dependencies]\nx = { path = \"a\\u0000b\" }\n", nul_path + "`dependencies.x.path`, line 2, column 14)\n"},
  };
  for (const Case& c : cases) {
    write_file(project / "kivo.toml", c.toml);
    RunResult run = run_kivo({"--root", project.string(), "sync"});
    EXPECT_EQ(run.exit_code, 2) << c.toml;
    EXPECT_EQ(run.err, c.err) << c.toml;
  }
}

// `.l0` -> `.l1` -> ... -> `.l{count-1}` -> `end`: `count` links.
void link_chain(const std::filesystem::path& project, int count, const std::string& end) {
  for (int i = 0; i < count; ++i) {
    std::string next = i + 1 < count ? ".l" + std::to_string(i + 1) : end;
    std::filesystem::create_symlink(next, project / (".l" + std::to_string(i)));
  }
}

// The system refuses a path through more than 40 links; so does the check
// that every target lies inside the project.
TEST(HostileProjectCli, TargetsThroughTooManyLinksAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool refused;
  };
  const Case cases[] = {
      {"a loop", [](const std::filesystem::path& p) { link_chain(p, 2, ".l0"); }, true},
      {"41 links out of the project", [](const std::filesystem::path& p) { link_chain(p, 41, "../outside"); }, true},
      {"41 links to a folder inside",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directories(p / "inside");
         link_chain(p, 41, "inside");
       },
       true},
      {"40 links to a folder inside",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directories(p / "inside");
         link_chain(p, 40, "inside");
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::path project = std::filesystem::canonical(dir.path()) / "project";
    std::filesystem::create_directories(project);
    write_file(project / "kivo.toml", "[settings]\ntargets = [\".l0\"]\n");
    c.make(project);
    RunResult run = run_kivo({"--root", project.string(), "sync"});
    if (!c.refused) {
      EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_code, 2) << c.what;
    EXPECT_EQ(run.err, "error: config error: invalid config: target `.l0` cannot be resolved: " +
                           (project / ".l0").string() + ": Too many levels of symbolic links\n")
        << c.what;
  }
}

// A name from a manifest or the command line cannot drive the terminal.
TEST(HostileProjectCli, ControlCharactersInMessagesAreEscaped) {
  TempDir dir;
  std::filesystem::path project = std::filesystem::canonical(dir.path()) / "project";
  write_file(project / "kivo.toml", "[settings]\ntargets = [\"../\\u001b]0;pwned\\u0007\"]\n");
  RunResult text = run_kivo({"--root", project.string(), "sync"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.err.find('\x1b'), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("target `../\\u{1b}]0;pwned\\u{7}` resolves to"), std::string::npos) << text.err;
  RunResult json = run_kivo({"--root", project.string(), "--json", "sync"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_NE(json.out.find("target `../\\u001b]0;pwned\\u0007` resolves to"), std::string::npos) << json.out;

  RunResult usage = run_kivo({"\x1b[2J"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("\\u{1b}[2J"), std::string::npos) << usage.err;
}

TEST(HostileProjectCli, NoMessageShowsAPassword) {
  TempDir dir;
  std::filesystem::path project = std::filesystem::canonical(dir.path());
  struct Case {
    std::string toml;
    std::string shown;
  };
  const Case cases[] = {
      {"[settings]\ntargets = \"https://u:pw@github.com/o/rhttps://u:pw@github.com/o/r\"\n",
       "string \"https://u:***@github.com/o/rhttps://u:***@github.com/o/r\", expected a sequence"},
      {"[settings]\ntargets = \"user:secret@github.com/org/repo\"\n",
       "string \"user:***@github.com/org/repo\", expected a sequence"},
      {"[dependencies.\"https://u:pw@example.com/x\"]\nurl = 5\n", "`dependencies.\"https://u:***@example.com/x\".url`"},
  };
  for (const Case& c : cases) {
    write_file(project / "kivo.toml", c.toml);
    RunResult text = run_kivo({"--root", project.string(), "sync"});
    EXPECT_EQ(text.exit_code, 2) << c.toml;
    EXPECT_NE(text.err.find(c.shown), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("pw@"), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("secret"), std::string::npos) << text.err;
    RunResult json = run_kivo({"--root", project.string(), "--json", "sync"});
    EXPECT_EQ(json.out.find("pw@"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("secret"), std::string::npos) << json.out;
  }
}

// A command line echoed back in a usage error shows no password either.
TEST(HostileProjectCli, UsageErrorsShowNoPassword) {
  struct Case {
    const char* argument;
    const char* shown;
  };
  const Case cases[] = {
      {"https://u:pw@github.com/o/rhttps://u:pw@github.com/o/r",
       "https://u:***@github.com/o/rhttps://u:***@github.com/o/r"},
      {"user:secret@github.com/org/repo", "user:***@github.com/org/repo"},
  };
  for (const Case& c : cases) {
    RunResult run = run_kivo({"cache", c.argument});
    EXPECT_EQ(run.exit_code, 2) << c.argument;
    EXPECT_NE(run.err.find(std::string("error: The following argument was not expected: ") + c.shown),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("pw@"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  }
}

// Inputs that once took the reader quadratic time: the command gets past
// the project as fast as it reads the file.
TEST(HostileManifestCli, ManyTargetsAreReadInLinearTime) {
  TempDir dir;
  std::filesystem::path root = std::filesystem::canonical(dir.path());
  auto project_of = [&](int count) {
    std::filesystem::path project = root / std::to_string(count);
    // Each name twice: the names to keep apart grow with the list.
    std::string targets = "[settings]\ntargets = [";
    for (int i = 0; i < count; ++i) {
      targets += (i > 0 ? ", \"t" : "\"t") + std::to_string(i % (count / 2)) + "\"";
    }
    write_file(project / "kivo.toml", targets + "]\n");
    return project;
  };
  std::filesystem::path few = project_of(6'000);
  std::filesystem::path many = project_of(24'000);
  // A quarter of the targets take about a quarter of the time.
  RunResult run;
  double ratio = growth_ratio([&] { run_kivo({"--root", few.string(), "list"}); },
                              [&] { run = run_kivo({"--root", many.string(), "list"}); });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "  no managed items\n");
  EXPECT_LT(ratio, 8.0);
}

}  // namespace
}  // namespace kivo::test
