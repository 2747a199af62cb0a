/*
 * Builds git repositories for tests by running the git program. Repository commands go through
 * run_test_git, which pins identity, home folder and default branch. GitRemote makes its changes
 * in a working clone and pushes them to the bare repository, keeping the checked-out branch in
 * m_branch. GitFixture prepares the home folder first and creates remotes on demand with it.
 */
#include "support/git_fixture.hpp"

#include <stdexcept>

#include "support/run_kivo.hpp"

namespace kivo::test {

std::string run_test_git(const std::filesystem::path& home, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args) {
  // Settings given with -c must stand before the subcommand, so the caller's arguments are
  // appended after them.
  std::vector<std::string> full = {"-c", "user.name=Kivo Test", "-c", "user.email=test@kivo.invalid",
                                   "-c", "init.defaultBranch=main", "-c", "advice.detachedHead=false"};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  options.env["HOME"] = home.string();
  options.env["GIT_CONFIG_NOSYSTEM"] = "1";
  // Either variable would override the repository git finds from cwd, so neither is given a value
  // here.
  options.env["GIT_DIR"] = std::nullopt;
  options.env["GIT_WORK_TREE"] = std::nullopt;
  RunResult result = run_program("git", full, options);
  if (result.exit_code != 0) {
    std::string shown;
    for (const std::string& arg : args) {
      shown += " " + arg;
    }
    throw std::runtime_error("git" + shown + " failed: " + result.err + result.out);
  }
  // Strips the line end so that ids from rev-parse compare equal to plain strings.
  while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) {
    result.out.pop_back();
  }
  return result.out;
}

GitRemote::GitRemote(std::filesystem::path root, std::filesystem::path home, const std::string& name)
    : m_home(std::move(home)), m_bare(root / (name + ".git")), m_work(root / (name + "-work")) {
  // Creates root too when it is missing, which the next command needs as its working folder.
  std::filesystem::create_directories(m_work);
  run_test_git(m_home, root, {"init", "-q", "--bare", "-b", "main", m_bare.string()});
  git({"init", "-q", "-b", "main"});
  git({"remote", "add", "origin", m_bare.string()});
}

std::string GitRemote::git(const std::vector<std::string>& args) const { return run_test_git(m_home, m_work, args); }

std::string GitRemote::commit(const std::map<std::string, std::string>& files, const std::string& message) {
  for (const auto& [path, content] : files) {
    write_file(m_work / path, content);
  }
  git({"add", "-A"});
  // Allowing an empty commit lets a test call this with unchanged files or none and still get a
  // commit.
  git({"commit", "-q", "--allow-empty", "-m", message});
  // The full target ref makes the push independent of any upstream setting of the branch.
  git({"push", "-q", "origin", "HEAD:refs/heads/" + m_branch});
  return rev_parse("HEAD");
}

std::string GitRemote::tag(const std::string& name, bool annotated) {
  if (annotated) {
    git({"tag", "-f", "-a", name, "-m", name});
  } else {
    git({"tag", "-f", name});
  }
  git({"push", "-q", "--force", "origin", "refs/tags/" + name});
  return rev_parse("refs/tags/" + name);
}

// A refspec with nothing before the colon deletes the ref on the remote; the tag in the working
// clone stays.
void GitRemote::delete_remote_tag(const std::string& name) { git({"push", "-q", "origin", ":refs/tags/" + name}); }

void GitRemote::branch(const std::string& name) {
  git({"switch", "-q", "-c", name});
  // Set after the switch, which throws on failure, so m_branch keeps naming the branch that is
  // checked out.
  m_branch = name;
  git({"push", "-q", "origin", "HEAD:refs/heads/" + name});
}

void GitRemote::switch_to(const std::string& name) {
  git({"switch", "-q", name});
  m_branch = name;
}

std::string GitRemote::rev_parse(const std::string& what) const { return git({"rev-parse", what}); }

void GitFixture::SetUp() {
  if (run_program("git", {"--version"}).exit_code != 0) {
    // Returns from SetUp at once, so the home folder and the environment stay untouched and the
    // test body does not run.
    GTEST_SKIP() << "git is not installed";
  }
  m_home = m_tmp / "home";
  std::filesystem::create_directories(m_home);
  m_env_home = std::make_unique<ScopedEnv>("HOME", m_home.string());
  m_env_nosystem = std::make_unique<ScopedEnv>("GIT_CONFIG_NOSYSTEM", "1");
}

GitRemote& GitFixture::remote(const std::string& name) {
  // A new name gets an empty slot that is filled below; a known name returns the same repository
  // with its history.
  auto& slot = m_remotes[name];
  if (!slot) {
    slot = std::make_unique<GitRemote>(m_tmp / "remotes", m_home, name);
  }
  return *slot;
}

std::string GitFixture::run_git_in(const std::filesystem::path& cwd, const std::vector<std::string>& args) const {
  return run_test_git(m_home, cwd, args);
}

}  // namespace kivo::test
