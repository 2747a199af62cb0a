/*
 * Spawns a child with its output on pipes, reads those pipes together, and reaps the child. A
 * caller takes the `Started` from `start`, points `drain` at its descriptors and ends with `reap`;
 * killing is left to the caller. Until the reap an exited child still holds its pid, so a kill by
 * id must come before it. Both the spawn and the reap note a name change, since the child may
 * alter the file system in between.
 */
#include "platform/process/child.hpp"

#include "platform/fs/name_changes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>

namespace kivo::platform::process::child {

Result<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return error::last_os_error();
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

namespace {

// posix_spawn's two records, released on every path.
struct SpawnRecords {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnRecords() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnRecords() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // A copy would destroy the same two records a second time.
  SpawnRecords(const SpawnRecords&) = delete;
  SpawnRecords& operator=(const SpawnRecords&) = delete;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The pointers borrow from `texts`, which must outlive the spawn and stay unchanged meanwhile. The
// closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

// Standard output or error: a pipe's writing end, or /dev/null.
int route_output(posix_spawn_file_actions_t& actions, Output mode, std::optional<Pipe>& pipe, int target) {
  if (mode == Output::Null) {
    return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  }
  // The copy made by dup2 is not close-on-exec, unlike the pipe's own ends, so it stays open in
  // the new program.
  return posix_spawn_file_actions_adddup2(&actions, pipe->write.get(), target);
}

// Milliseconds until `deadline`, rounded up so poll never wakes early;
// poll's limit caps a far deadline (the loop looks again).
int poll_wait_ms(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
  if (now >= deadline) {
    return 0;
  }
  // With 1.2 ms left this gives 2; rounding down to 1 would wake the loop before the deadline and
  // cost extra rounds.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

}  // namespace

Result<Started, std::error_code> start(const Setup& setup) {
  // The spawn takes C strings, which end at the first NUL: an argument "a\0b" would reach the
  // child as "a".
  if (has_nul(setup.program) || (setup.cwd != nullptr && has_nul(setup.cwd->native())) ||
      std::any_of(setup.args.begin(), setup.args.end(), [](const std::string& arg) { return has_nul(arg); })) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  for (auto [mode, slot] : {std::pair{setup.output, &out_pipe}, std::pair{setup.errors, &err_pipe}}) {
    if (mode != Output::Pipe) {
      continue;
    }
    // If the second pipe fails, the first is closed by its handles as the function returns.
    Result<Pipe, std::error_code> made = make_pipe();
    if (!made) {
      return made.error();
    }
    slot->emplace(std::move(made).value());
  }

  SpawnRecords records;
  // The posix_spawn calls return their error number instead of setting errno. The first failure
  // skips the remaining steps and is returned below, before anything starts.
  int rc = 0;
  if (setup.input == Input::Null) {
    rc = posix_spawn_file_actions_addopen(&records.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) {
    rc = route_output(records.actions, setup.output, out_pipe, 1);
  }
  if (rc == 0) {
    rc = route_output(records.actions, setup.errors, err_pipe, 2);
  }
  if (rc == 0) {
    // File actions run in the order they were added, so this must follow the dup2 steps: it closes
    // the descriptors they copy from.
    rc = posix_spawn_file_actions_addclosefrom_np(&records.actions, 3);
  }
  if (rc == 0 && setup.cwd != nullptr && !setup.cwd->empty()) {
    // The child changes folder before the exec, so a relative program path with a slash in it is
    // resolved from `cwd`.
    rc = posix_spawn_file_actions_addchdir_np(&records.actions, setup.cwd->c_str());
  }
  if (rc == 0 && setup.own_group) {
    // Group 0 asks for a new group numbered like the child's pid, which is why a caller can kill
    // the group with the negated pid.
    rc = posix_spawnattr_setpgroup(&records.attributes, 0);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&records.attributes, POSIX_SPAWN_SETPGROUP);
    }
  }
  if (rc != 0) {
    return std::error_code(rc, std::generic_category());
  }

  // The spawn wants pointers to writable text, so the const strings of `setup` are copied first.
  // The reserve covers the program name, which goes in as argv[0].
  std::vector<std::string> argv_store;
  argv_store.reserve(setup.args.size() + 1);
  argv_store.push_back(setup.program);
  argv_store.insert(argv_store.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv = pointers(argv_store);
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (setup.env != nullptr) {
    env_store = *setup.env;
    envp = pointers(env_store);
  }

  Started started;
  rc = ::posix_spawnp(&started.pid, setup.program.c_str(), &records.actions, &records.attributes, argv.data(),
                      setup.env != nullptr ? envp.data() : environ);
  // The child may rename or remove anything while it runs; reaping it counts
  // once more.
  fs::note_name_change();
  if (rc != 0) {
    return std::error_code(rc, std::generic_category());
  }
  // Only the child may hold the writing ends, or no pipe would ever end.
  if (out_pipe) {
    out_pipe->write.reset();
    started.out = std::move(out_pipe->read);
  }
  if (err_pipe) {
    err_pipe->write.reset();
    started.err = std::move(err_pipe->read);
  }
  return started;
}

DrainEnd drain(std::span<Drained> pipes, int watch, std::optional<std::chrono::steady_clock::time_point> deadline,
               int stop) {
  // Pipe i sits in slot i, followed by `watch` and `stop`. poll skips a negative descriptor, so -1
  // marks a slot that is absent or finished.
  std::vector<pollfd> fds;
  fds.reserve(pipes.size() + 2);
  std::size_t open_count = 0;
  for (const Drained& pipe : pipes) {
    fds.push_back(pollfd{pipe.fd->is_open() ? pipe.fd->get() : -1, POLLIN, 0});
    open_count += pipe.fd->is_open() ? 1 : 0;
  }
  const std::size_t watch_slot = fds.size();
  fds.push_back(pollfd{watch, POLLIN, 0});
  const std::size_t stop_slot = fds.size();
  fds.push_back(pollfd{stop, POLLIN, 0});

  DrainEnd end;
  // Lets a deadline that has already passed still get one poll, with a wait of 0, before the check
  // below ends the loop.
  bool looked = false;
  std::array<char, 65536> buffer{};
  // An open `stop` does not keep the loop going by itself; only unfinished pipes and a `watch` not
  // yet ready do.
  while (open_count > 0 || fds[watch_slot].fd >= 0) {
    int wait_ms = -1;
    if (deadline) {
      auto now = std::chrono::steady_clock::now();
      if (looked && now >= *deadline) {
        end.deadline_passed = true;
        break;
      }
      wait_ms = poll_wait_ms(*deadline, now);
    }
    looked = true;
    int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      end.poll_error = error::last_os_error();
      break;
    }
    // Looked at before the pipes, so bytes that became ready in the same round stay unread.
    if (fds[stop_slot].fd >= 0 && fds[stop_slot].revents != 0) {
      end.stopped = true;
      break;
    }
    if (fds[watch_slot].fd >= 0 && fds[watch_slot].revents != 0) {
      end.watch_ready = true;
      // A descriptor that stays readable would make each later poll return at once, so the slot is
      // retired after its first report while the pipes are read on.
      fds[watch_slot].fd = -1;
    }
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      // One read for each reported pipe, so a busy one cannot starve the other. After a hangup,
      // buffered bytes still come out round by round until read gives 0.
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        pipes[i].sink->append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n < 0) {
        *pipes[i].error = error::last_os_error();
      }
      // Reached at the end of the stream and after a failed read alike; either way the pipe no
      // longer counts as open.
      pipes[i].fd->reset();
      fds[i].fd = -1;
      --open_count;
    }
  }
  return end;
}

Result<int, std::error_code> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::error_code failure = error::last_os_error();
      fs::note_name_change();
      return failure;
    }
  }
  // Noted after the wait, so it also covers what the child did just before it ended.
  fs::note_name_change();
  return status;
}

}  // namespace kivo::platform::process::child
