/*
 * Puts generated shell scripts in a temporary folder ahead of the old PATH, and reads back the
 * argument lines they logged.
 */
#include "support/fake_programs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kivo::test {
namespace {

std::string path_with_first(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  // An unset PATH gives the folder alone, as a trailing ":" would add the current folder to the
  // search.
  return old == nullptr ? dir.string() : dir.string() + ":" + old;
}

}  // namespace

// m_path needs the folder's name, so m_dir must stay declared before it.
FakePrograms::FakePrograms() : m_path("PATH", path_with_first(m_dir.path())) {}

void FakePrograms::add(std::string_view name, std::string_view body) {
  std::filesystem::path script = path(name);
  std::filesystem::path log = path(std::string(name) + ".log");
  // The log line comes before the body, so a run is recorded even when the body exits early.
  std::string text = "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n" + std::string(body) + "\n";
  write_file(script, text);
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

std::vector<std::string> FakePrograms::calls(std::string_view name) const {
  std::vector<std::string> lines;
  std::ifstream in(path(std::string(name) + ".log"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kivo::test
