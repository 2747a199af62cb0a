#include "platform/process/timed_run.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>

#include "platform/process/child.hpp"

namespace kivo::platform::process {
namespace {

// Far beyond any useful limit, yet steady_clock's nanoseconds hold it.
constexpr std::uint64_t k_longest_limit_secs = 10ULL * 366 * 24 * 60 * 60;

int status_code(int status) {
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Through syscall(): this C library's header declares the wrapper without
// C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The group dies first, so nothing the child started keeps running on
// our behalf; the child itself stays a zombie until reaped, which keeps
// its process group id from being reused meanwhile.
void kill_group(pid_t pid) {
  std::ignore = ::kill(-pid, SIGKILL);  // best effort: the group may be gone
}

}  // namespace

Result<TimedRun, TimedFailure> run_timed(const TimedSpec& spec) {
  child::Setup setup{spec.program, spec.args};
  setup.input = spec.input;
  setup.output = spec.output;
  setup.errors = spec.errors;
  setup.own_group = true;
  auto started_at = std::chrono::steady_clock::now();
  Result<child::Started, std::error_code> started = child::start(setup);
  if (!started) {
    return TimedFailure{TimedStep::Start, started.error()};
  }
  pid_t pid = started->pid;

  child::Fd watch(open_pidfd(pid));
  if (!watch.is_open()) {
    std::error_code failure = error::last_os_error();
    kill_group(pid);
    std::ignore = child::reap(pid);  // best effort: the failure is reported
    return TimedFailure{TimedStep::Wait, failure};
  }

  TimedRun run;
  std::array<child::Drained, 2> pipes = {child::Drained{&started->out, &run.out, &run.out_error},
                                         child::Drained{&started->err, &run.err, &run.err_error}};
  auto deadline = started_at + std::chrono::seconds(std::min(spec.limit_secs, k_longest_limit_secs));
  child::DrainEnd end = child::drain(pipes, watch.get(), deadline);
  started->out.reset();
  started->err.reset();
  if (end.poll_error || end.deadline_passed) {
    kill_group(pid);
  }
  Result<int, std::error_code> status = child::reap(pid);
  if (end.poll_error) {
    return TimedFailure{TimedStep::Wait, end.poll_error};
  }
  if (!status) {
    return TimedFailure{TimedStep::Wait, status.error()};
  }
  run.timed_out = !end.watch_ready;
  if (!run.timed_out) {
    run.exit_code = status_code(*status);
  }
  return run;
}

}  // namespace kivo::platform::process
