#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "error/result.hpp"

namespace kivo::platform::process {

enum class ChildInput : std::uint8_t { Inherit, Null };
enum class ChildOutput : std::uint8_t { Null, Pipe };

// One program run under a time limit.
struct TimedSpec {
  std::string program;  // a path, or a bare name looked up on PATH
  std::vector<std::string> args;
  ChildInput input = ChildInput::Inherit;
  ChildOutput output = ChildOutput::Pipe;
  ChildOutput errors = ChildOutput::Pipe;
  // Bounds the whole run: the wait for the child and the reading of its
  // pipes. 0 looks once without waiting; a limit of centuries is cut to
  // one the clock can hold.
  std::uint64_t limit_secs = 0;
};

struct TimedRun {
  // The child was still running at the limit and was killed.
  bool timed_out = false;
  // When not timed out: the exit code, or 128 + the signal that ended it.
  int exit_code = 0;
  // What was read from each piped stream, up to its end or the limit.
  std::string out;
  std::string err;
  // A failed read of that pipe (what it had given is kept).
  std::error_code out_error;
  std::error_code err_error;
};

enum class TimedStep : std::uint8_t { Start, Wait };

struct TimedFailure {
  TimedStep step;
  std::error_code error;
};

// Runs the program in a process group of its own with the caller's
// environment and folder, and no descriptor of ours but the standard
// streams; drains the piped streams while waiting. At the limit the whole
// group is killed (a helper the child left holding a pipe dies with it) and
// the child reaped; a child that had already exited is judged by its exit
// code. The child is reaped on every path; no thread is used.
// Fails to start (Start) or to watch or reap the child (Wait; the child is
// then killed rather than left unwatched).
Result<TimedRun, TimedFailure> run_timed(const TimedSpec& spec);

}  // namespace kivo::platform::process
