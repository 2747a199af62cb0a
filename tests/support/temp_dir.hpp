#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::test {

// A fresh real directory, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view rel) const { return m_path / rel; }

 private:
  std::filesystem::path m_path;
};

// Writes `text` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view text);

std::string read_file(const std::filesystem::path& path);

}  // namespace kivo::test
