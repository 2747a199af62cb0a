#pragma once

// The spawn and pipe helpers that the runners of this folder share. Not for
// use outside src/platform/process/.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/timed_run.hpp"

namespace kivo::platform::process::child {

// Pipe ends, owned like every descriptor of the program.
using Fd = fs::FileHandle;

// A pipe's two ends, closed on exec.
struct Pipe {
  Fd read;
  Fd write;
};
Result<Pipe, std::error_code> make_pipe();

using Input = ChildInput;
using Output = ChildOutput;

struct Setup {
  const std::string& program;  // a path, or a bare name looked up on PATH
  const std::vector<std::string>& args;
  const std::filesystem::path* cwd = nullptr;      // none: the caller's
  const std::vector<std::string>* env = nullptr;   // "NAME=value" texts; none: ours
  Input input = Input::Null;
  Output output = Output::Pipe;
  Output errors = Output::Pipe;
  // The child leads a process group of its own, so it can be killed with
  // everything it started.
  bool own_group = false;
};

struct Started {
  pid_t pid = 0;
  Fd out;  // open when standard output is a pipe
  Fd err;  // open when standard error is a pipe
};

// Starts the child with no descriptor of ours but its standard streams: a
// lock file we hold must not outlive us in a helper the child leaves
// running. A NUL in the program, an argument or the folder is
// `invalid_argument`.
Result<Started, std::error_code> start(const Setup& setup);

// One pipe to read to its end: the bytes go to `sink`, a read failure to
// `error` (the pipe is then closed, so the child sees it gone).
struct Drained {
  Fd* fd;
  std::string* sink;
  std::error_code* error;
};

struct DrainEnd {
  bool deadline_passed = false;
  bool watch_ready = false;  // `watch` became readable
  bool stopped = false;      // `stop` became readable
  std::error_code poll_error;
};

// Reads every pipe until each reaches its end and, when `watch` is open,
// until it becomes readable; stops early when `deadline` passes (with a
// deadline already passed: one look without waiting), when `stop` (when
// open) becomes readable or when poll fails. The pipes that reached their
// end are closed.
DrainEnd drain(std::span<Drained> pipes, int watch, std::optional<std::chrono::steady_clock::time_point> deadline,
               int stop = -1);

// Reaps the child, waiting as long as it takes; retries on EINTR.
Result<int, std::error_code> reap(pid_t pid);

}  // namespace kivo::platform::process::child
