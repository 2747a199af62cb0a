#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "error/result.hpp"

namespace kivo::platform::process {

// One program to run to its end with both output streams captured.
struct CaptureSpec {
  std::string program;  // looked up on PATH
  std::vector<std::string> args;
  std::filesystem::path cwd;  // empty: the caller's working directory
  // Variables left out of the inherited environment.
  std::vector<std::string> unset_env;
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  // The child leads a process group of its own, killed whole on a cancel.
  bool own_group = false;
  // When open: once it becomes readable (its other end written or closed)
  // the run is given up: the child (its group with `own_group`) is killed
  // and reaped, and the error is `operation_canceled`.
  int cancel = -1;
};

struct Captured {
  int exit_code = 0;  // -1 when the child ended by a signal
  std::string out;
  std::string err;
};

// Runs the program with standard input on /dev/null and no descriptor of
// ours but the two pipes, drains both pipes together (a child filling one
// never blocks) and waits without a time limit. The error is why the child
// could not be started (program not found, working directory missing, a
// NUL in an argument) or why its pipes could not be read.
Result<Captured, std::error_code> run_captured(const CaptureSpec& spec);

// Whether this process has a controlling terminal, where a child may ask
// its user for a password or a confirmation.
bool has_controlling_terminal();

}  // namespace kivo::platform::process
