#include "platform/process/capture.hpp"

#include "platform/fs/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace kivo::platform::process {
namespace {

using Fd = fs::FileHandle;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return error::last_os_error();
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until each reaches its end; the first read error is
// kept, and that pipe is closed so the child sees it gone.
std::error_code drain(Fd& out_fd, Fd& err_fd, Captured& captured) {
  std::array<pollfd, 2> fds = {pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&captured.out, &captured.err};
  std::array<Fd*, 2> owners = {&out_fd, &err_fd};
  std::error_code failure;
  std::array<char, 65536> buffer{};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = error::last_os_error();
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n < 0 && !failure) {
        failure = error::last_os_error();
      }
      owners[i]->reset();
      fds[i].fd = -1;
      --open_count;
    }
  }
  out_fd.reset();
  err_fd.reset();
  return failure;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<Captured, std::error_code> run_captured(const CaptureSpec& spec) {
  if (has_nul(spec.program) || has_nul(spec.cwd.native()) ||
      std::any_of(spec.args.begin(), spec.args.end(), [](const std::string& arg) { return has_nul(arg); })) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  Result<Pipe, std::error_code> out_pipe = make_pipe();
  if (!out_pipe) {
    return out_pipe.error();
  }
  Result<Pipe, std::error_code> err_pipe = make_pipe();
  if (!err_pipe) {
    return err_pipe.error();
  }

  SpawnActions setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), 1);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), 2);
  }
  if (rc == 0) {
    // A descriptor we hold without close-on-exec (a lock file) must not
    // outlive us in a helper the child leaves running.
    rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  }
  if (rc == 0 && !spec.cwd.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd.c_str());
  }
  if (rc != 0) {
    return std::error_code(rc, std::generic_category());
  }

  std::vector<std::string> argv_store;
  argv_store.reserve(spec.args.size() + 1);
  argv_store.push_back(spec.program);
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = pointers(argv_store);
  std::vector<std::string> env_store = child_environment(spec);
  std::vector<char*> envp = pointers(env_store);

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, nullptr, argv.data(), envp.data());
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (rc != 0) {
    return std::error_code(rc, std::generic_category());
  }

  Captured captured;
  std::error_code failure = drain(out_pipe->read, err_pipe->read, captured);
  captured.exit_code = wait_exit_code(pid);
  if (failure) {
    return failure;
  }
  return captured;
}

}  // namespace kivo::platform::process
