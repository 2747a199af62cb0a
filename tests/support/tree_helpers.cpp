/*
 * Takes snapshots of names, modes and times on disk, and changes files in ways a test can detect
 * or wants hidden. Listings are sorted because directory iteration has no fixed order. The mode
 * and time readers look at a link itself, not its target.
 */
#include "support/tree_helpers.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace kivo::test {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> tree_of(const std::filesystem::path& dir) {
  std::vector<std::string> paths;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(dir).generic_string();
    // `is_directory` follows links, so a link to a folder needs the second test; it is listed
    // without a slash and not descended into.
    if (it->is_directory() && !it->is_symlink()) {
      rel += '/';
    }
    paths.push_back(rel);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot stat " + path.string());
  }
  // Drops the file type but keeps the setuid, setgid and sticky bits: 0100644 gives 0644.
  return st.st_mode & 07777;
}

void set_old_mtime(const std::filesystem::path& path) {
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set time of " + path.string());
  }
}

long long mtime_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot stat " + path.string());
  }
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The assertions return from this function only, so the calling test goes on after a failure. An
// empty file fails the range check.
void edit_keeping_size_and_mtime(const std::filesystem::path& path, std::size_t at) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  std::string text = read_file(path);
  ASSERT_LT(at, text.size());
  // A '#' becomes '%' and any other byte '#', so the content is sure to change while its length
  // stays.
  text[at] = text[at] == '#' ? '%' : '#';
  write_file(path, text);
  // Writing moves the modification time, so the saved times go back last.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace kivo::test
