#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {

// A time limit no fake program reaches, even on a loaded machine, for runs
// that must not end by their limit.
inline constexpr std::uint64_t k_ample_limit_secs = 120;

// A folder of stand-in programs, first on PATH while the helper lives.
// Each program is a shell script that appends its arguments ("$*") as one
// line to `<name>.log` in the folder, then runs the test's `body`.
class FakePrograms {
 public:
  FakePrograms();

  void add(std::string_view name, std::string_view body);

  const std::filesystem::path& dir() const { return m_dir.path(); }
  std::filesystem::path path(std::string_view name) const { return m_dir / name; }

  // The argument lines `name` was run with, in order; none when it never ran.
  std::vector<std::string> calls(std::string_view name) const;

 private:
  TempDir m_dir;
  ScopedEnv m_path;
};

}  // namespace kivo::test
