#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

struct RunResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd;  // empty: the test's own working directory
  // Variables to set (a value) or remove (none) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
};

// Runs `program` with `args`, both output streams captured. Unless the
// environment or `options` set it, KIVO_MODELS_API_URL is a refused
// 127.0.0.1 URL, so no kivo started this way reaches the public model
// catalog.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// Runs the built kivo binary.
RunResult run_kivo(const std::vector<std::string>& args, const RunOptions& options = {});

// How often `part` stands in `text` (an output of a run), not overlapping.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace kivo::test
