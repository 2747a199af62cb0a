#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::test {

// The names directly in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Every path below `dir`, relative with '/', sorted; directories end in '/'.
std::vector<std::string> tree_of(const std::filesystem::path& dir);

// The permission bits of what stands at `path` (links not followed).
mode_t mode_of(const std::filesystem::path& path);

// Sets the modification time to a fixed moment long past, so a later
// rewrite shows without waiting for the clock.
void set_old_mtime(const std::filesystem::path& path);

// The modification time in nanoseconds.
long long mtime_of(const std::filesystem::path& path);

// Replaces the character at `at` (the first by default) of the file at
// `path` in place and sets its modification time back: size, inode and
// mtime as they were.
void edit_keeping_size_and_mtime(const std::filesystem::path& path, std::size_t at = 0);

}  // namespace kivo::test
