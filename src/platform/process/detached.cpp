/*
 * Starts a program in a session of its own and forgets it. `spawn_detached` first checks the texts
 * for NULs, then builds the file actions and attributes, and only then spawns, so an earlier
 * failure leaves nothing running. Each failure goes through `start_error`, which attaches the
 * program's path to either a system error or a `DetachedError` from the category defined here.
 */
#include "platform/process/detached.hpp"

#include "platform/fs/name_changes.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>  // declares environ with C linkage; a later file in a unity batch may include it

extern char** environ;

namespace kivo::platform::process {
namespace {

class DetachedCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "kivo.detached"; }
  std::string message(int value) const override {
    switch (static_cast<DetachedError>(value)) {
      case DetachedError::nul_in_program:
        return "NUL in detached executable path";
      case DetachedError::nul_in_argument:
        return "NUL in executable argument";
    }
    return "unknown detached start error";
  }
  // Makes both NUL errors compare equal to std::errc::invalid_argument, so a caller can test for
  // that without knowing this category.
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::invalid_argument;
  }
};

// Error categories are compared by address, so all codes must refer to this one static object.
const DetachedCategory& detached_category() {
  static const DetachedCategory category;
  return category;
}

AppError start_error(const std::filesystem::path& program, std::error_code error) {
  return error::io_error("start detached process", program, error);
}

// posix_spawn's two records, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::error_code make_error_code(DetachedError error) {
  return std::error_code(static_cast<int>(error), detached_category());
}

Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::string& program_text = program.native();
  if (program_text.find('\0') != std::string::npos) {
    return start_error(program, DetachedError::nul_in_program);
  }
  // The pointers borrow from `program` and `args`, which outlive the spawn call. The two extra
  // places are for argv[0] and the closing null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return start_error(program, DetachedError::nul_in_argument);
    }
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  SpawnSetup setup;
  // 0-2 stay open on /dev/null: a closed one would be taken by the
  // worker's next open, and its prints would land in that file.
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    // Must come after descriptor 1 is opened on /dev/null, since actions run in order; earlier it
    // would copy our own standard output.
    rc = posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  }
  if (rc == 0) {
    // A new session has no controlling terminal, so a hangup of ours does not reach the child.
    rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  }
  if (rc != 0) {
    return start_error(program, std::error_code(rc, std::generic_category()));
  }
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // Noted before `rc` is checked, so a failed spawn counts too.
  fs::note_name_change();
  if (rc != 0) {
    return start_error(program, std::error_code(rc, std::generic_category()));
  }
  return {};
}

}  // namespace kivo::platform::process
