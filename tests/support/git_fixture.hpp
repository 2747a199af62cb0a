#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {

// A bare repository served as a file:// URL, with a working clone the test
// commits through. Every git call runs with a pinned identity and the
// fixture's home folder, never the user's configuration.
class GitRemote {
 public:
  GitRemote(std::filesystem::path root, std::filesystem::path home, const std::string& name);

  // "file://" and the bare repository's path.
  std::string url() const { return "file://" + m_bare.string(); }
  const std::filesystem::path& bare() const { return m_bare; }

  // Writes the files (relative path → content), commits them all and pushes
  // the current branch. Returns the new commit id.
  std::string commit(const std::map<std::string, std::string>& files, const std::string& message = "change");
  // Tags the current commit (moving an existing tag) and force-pushes it;
  // returns the id git lists for the tag (the tag object's when annotated).
  std::string tag(const std::string& name, bool annotated = false);
  void delete_remote_tag(const std::string& name);
  // Starts branch `name` at the current commit and pushes it.
  void branch(const std::string& name);
  // Switches the working clone to `name`.
  void switch_to(const std::string& name);
  std::string rev_parse(const std::string& what) const;

  // Runs git in the working clone; throws on failure.
  std::string git(const std::vector<std::string>& args) const;

 private:
  std::filesystem::path m_home;
  std::filesystem::path m_bare;
  std::filesystem::path m_work;
  std::string m_branch = "main";
};

// A temporary folder holding a home folder (set as HOME for the test, so
// the program's own git calls read no user configuration) and remotes.
class GitFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  GitRemote& remote(const std::string& name);
  const std::filesystem::path& home() const { return m_home; }
  const TempDir& tmp() const { return m_tmp; }

  // Runs git with the fixture's environment in `cwd`; throws on failure.
  std::string run_git_in(const std::filesystem::path& cwd, const std::vector<std::string>& args) const;

 private:
  TempDir m_tmp;
  std::filesystem::path m_home;
  std::unique_ptr<ScopedEnv> m_env_home;
  std::unique_ptr<ScopedEnv> m_env_nosystem;
  std::map<std::string, std::unique_ptr<GitRemote>> m_remotes;
};

// Runs git with `home` as HOME and no system configuration; throws when it
// fails. Returns standard output without its final line break.
std::string run_test_git(const std::filesystem::path& home, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args);

}  // namespace kivo::test
