/*
 * Starts a program through the child helpers, collects both its streams in memory, and turns the
 * outcome into an exit code or one error. The order is fixed: look at the cancel descriptor,
 * start, drain, kill if cancelled, close the pipes, reap. Once the start has succeeded, the
 * returns all come after the reap.
 */
#include "platform/process/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "platform/process/child.hpp"

namespace kivo::platform::process {
namespace {

// Copies our environment without the names in either list, then appends the set ones, so a name in
// both lists ends up set. With TERM=xterm inherited and TERM set to "dumb", the child gets only
// TERM=dumb.
std::vector<std::string> child_environment(const CaptureSpec& spec) {
  std::vector<std::string> out;
  auto overridden = [&](std::string_view name) {
    if (std::find(spec.unset_env.begin(), spec.unset_env.end(), name) != spec.unset_env.end()) {
      return true;
    }
    return std::any_of(spec.set_env.begin(), spec.set_env.end(), [&](const auto& kv) { return kv.first == name; });
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (!overridden(name)) {
      out.emplace_back(text);
    }
  }
  for (const auto& [name, value] : spec.set_env) {
    out.push_back(name + "=" + value);
  }
  return out;
}

// A run given up before it starts starts nothing.
bool given_up(int cancel) {
  if (cancel < 0) {
    return false;
  }
  // The timeout of 0 makes this a look without waiting. A closed other end counts too: poll
  // reports a hangup unasked.
  pollfd fd{cancel, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

}  // namespace

Result<Captured, std::error_code> run_captured(const CaptureSpec& spec) {
  if (given_up(spec.cancel)) {
    return std::make_error_code(std::errc::operation_canceled);
  }
  std::vector<std::string> env = child_environment(spec);
  child::Setup setup{spec.program, spec.args};
  setup.cwd = &spec.cwd;
  setup.env = &env;
  setup.own_group = spec.own_group;
  Result<child::Started, std::error_code> started = child::start(setup);
  if (!started) {
    return started.error();
  }

  Captured captured;
  std::array<std::error_code, 2> read_errors;
  std::array<child::Drained, 2> pipes = {child::Drained{&started->out, &captured.out, &read_errors[0]},
                                         child::Drained{&started->err, &captured.err, &read_errors[1]}};
  child::DrainEnd end = child::drain(pipes, -1, std::nullopt, spec.cancel);
  if (end.stopped) {
    // Not reaped yet, so the id cannot name another process or group.
    std::ignore = ::kill(spec.own_group ? -started->pid : started->pid, SIGKILL);
  }
  // After a failed poll the child was not killed. With the reading ends closed, a write it is
  // blocked on fails instead of holding up the reap.
  started->out.reset();
  started->err.reset();
  Result<int, std::error_code> status = child::reap(started->pid);
  captured.exit_code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  // A cancel outranks poll and read errors, and output already captured is dropped.
  if (end.stopped) {
    return std::make_error_code(std::errc::operation_canceled);
  }
  if (end.poll_error) {
    return end.poll_error;
  }
  for (const std::error_code& failure : read_errors) {
    if (failure) {
      return failure;
    }
  }
  return captured;
}

bool has_controlling_terminal() {
  int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace kivo::platform::process
