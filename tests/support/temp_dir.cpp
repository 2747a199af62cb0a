/*
 * Gives each test a directory of its own and whole-file reads and writes in binary mode, so bytes
 * pass unchanged. Creation, reading and writing throw on failure, while the removal in the
 * destructor ignores errors.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kivo::test {
namespace {

// Give back write and search bits so a test that made a folder read-only
// still cleans up.
void make_removable(const std::filesystem::path& root) {
  std::error_code ec;
  // A folder is visited before the iterator descends into it, so its bits are restored in time for
  // its content to be listed. Links are left out because chmod would follow them to a target
  // outside the tree.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so `pattern` names the new directory afterwards.
  std::string pattern = (std::filesystem::path(testing::TempDir()) / "kivo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  // Canonical, so tests compare with what the program canonicalises.
  m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  ::chmod(m_path.c_str(), 0700);
  make_removable(m_path);
  std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream out;
  // An empty file inserts nothing, and the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

}  // namespace kivo::test
