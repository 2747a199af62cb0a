#pragma once

// A project whose dependency is a real git package served over file://,
// run through the built binary: the shared ground of the command-level
// tests of the commands that sync.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::test {

class GitProject : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    std::filesystem::create_directories(project());
  }

  std::filesystem::path project() const { return tmp() / "proj"; }
  std::filesystem::path cache() const { return tmp() / "cache"; }

  // The package's files: one agent that loads one skill.
  static std::map<std::string, std::string> package_files() {
    return {
        {"kivo.toml", "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n"},
        {"agents/reviewer.md",
         "---\nname: reviewer\ndescription: Reviews changes\nskills:\n  - review\n---\nReview the diff.\n"},
        {"skills/review/SKILL.md", "---\nname: review\ndescription: How to review\n---\nLook closely.\n"},
    };
  }

  // A remote named `name` holding `files`, tagged `tag`; its URL.
  std::string publish(const std::string& name, const std::map<std::string, std::string>& files,
                      const std::string& tag = "v1.0.0") {
    GitRemote& r = remote(name);
    r.commit(files, "release " + tag);
    r.tag(tag);
    return r.url();
  }

  // `kivo.toml` with one dependency `pkg` at `url` (constraint `version`,
  // none when empty) and the given targets.
  void write_manifest(const std::string& url, const std::vector<std::string>& targets = {".agents", ".claude"},
                      const std::string& version = "^1.0", const std::string& extra = "") {
    std::string text = "[dependencies.pkg]\nurl = \"" + url + "\"\n";
    if (!version.empty()) {
      text += "version = \"" + version + "\"\n";
    }
    text += "\n[settings]\ntargets = [";
    for (std::size_t i = 0; i < targets.size(); ++i) {
      text += (i == 0 ? "\"" : ", \"") + targets[i] + "\"";
    }
    text += "]\n" + extra;
    write_file(project() / "kivo.toml", text);
  }

  // Publishes the package as `pkg` and writes a manifest depending on it.
  std::string set_up_package(const std::vector<std::string>& targets = {".agents", ".claude"}) {
    std::string url = publish("pkg", package_files());
    write_manifest(url, targets);
    return url;
  }

  // The environment every run gets: no colour, no network, the fixture's
  // caches and configuration, and a PATH without harness programs.
  RunOptions options(std::map<std::string, std::optional<std::string>> env = {}) const {
    RunOptions o;
    o.cwd = project();
    o.env = {{"NO_COLOR", "1"},
             {"KIVO_OFFLINE", "1"},
             {"KIVO_CACHE_DIR", cache().string()},
             {"XDG_CACHE_HOME", (tmp() / "xdg-cache").string()},
             {"KIVO_CONFIG_DIR", (tmp() / "kivo-config").string()},
             {"HALVORAN_MANAGED", std::nullopt},
             {"KIVO_NO_UPGRADE_HINT", std::nullopt},
             {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    for (auto& [name, value] : env) {
      o.env[name] = value;
    }
    return o;
  }

  RunResult kivo(const std::vector<std::string>& args,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    return run_kivo(args, options(std::move(env)));
  }
};

}  // namespace kivo::test
