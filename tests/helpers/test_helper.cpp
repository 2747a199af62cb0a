// A second process for the tests that need one.
//   lock PATH MARKER   take the lock on PATH, then create MARKER and exit
//   hold PATH MARKER RELEASE   take the lock on PATH, create MARKER, and
//                              keep the lock until RELEASE exists
//   record OUT ARGS... write what the process was started with to OUT
//   checkout URL CACHE TAG   bring URL at TAG into the git cache at CACHE
//                            and print the entry's path
//   hash FILE                print the checksum of FILE
//   sync ROOT [FLAGS...]     sync the project at ROOT (--frozen, --force,
//                            --diff, --add NAME URL); print each applied
//                            action as "applied: {code} {dest}", each
//                            diagnostic as "{code}: {message}" and, on
//                            failure, the error on standard error
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_lock.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/atomic_write.hpp"
#include "source/git_cache.hpp"
#include "sync/execute.hpp"

namespace {

int take_lock(const char* path, const char* marker) {
  auto lock = kivo::fs::lock_exclusive(path);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().message().c_str());
    return 1;
  }
  return kivo::fs::atomic_write(marker, "locked") ? 0 : 1;
}

int hold_lock(const char* path, const char* marker, const char* release) {
  auto lock = kivo::fs::lock_exclusive(path);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().message().c_str());
    return 1;
  }
  if (!kivo::fs::atomic_write(marker, "locked")) {
    return 1;
  }
  // The test decides when the lock goes; polling keeps the helper free of
  // any channel but the file system. A test that died never writes RELEASE,
  // so the helper gives up after a minute rather than linger.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (!std::filesystem::exists(release, ec)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// One record per line of NUL-separated fields, so arguments holding line
// breaks survive.
int record(const char* out, int argc, char** argv) {
  std::string text;
  auto field = [&](const std::string& value) {
    text += value;
    text.push_back('\0');
  };
  field(getsid(0) == getpid() ? "session-leader" : "not-session-leader");
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == own) {
        continue;
      }
      char target[4096] = {};
      ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      field("fd " + name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    ::closedir(fds);
  }
  for (int i = 0; i < argc; ++i) {
    field("arg " + std::string(argv[i]));
  }
  return kivo::fs::atomic_write(out, text) ? 0 : 1;
}

int checkout(const char* url, const char* cache_root, const char* tag) {
  kivo::source::GlobalCache cache{cache_root};
  auto entry = kivo::source::git_checkout_into_cache(url, std::string(tag), std::nullopt, cache);
  if (!entry) {
    std::fprintf(stderr, "%s\n", entry.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", entry->c_str());
  return 0;
}

int checksum(const char* path) {
  auto checksum = kivo::hash::hash_file(path);
  if (!checksum) {
    std::fprintf(stderr, "%s\n", checksum.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", checksum->c_str());
  return 0;
}

int run_sync(const char* root, const std::vector<std::string>& flags) {
  kivo::sync::SyncRequest request;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const std::string& flag = flags[i];
    if (flag == "--add" && i + 2 < flags.size()) {
      kivo::config::InstallDep dep;
      dep.url = flags[i + 2];
      request.mutation = kivo::sync::ConfigMutation{kivo::sync::ConfigMutation::UpsertDependency{flags[i + 1], dep}};
      i += 2;
    } else if (flag == "--frozen") {
      request.options.frozen = true;
    } else if (flag == "--force") {
      request.options.force = true;
    } else if (flag == "--diff") {
      request.options.diff = true;
    } else {
      std::fprintf(stderr, "unknown sync flag %s\n", flag.c_str());
      return 2;
    }
  }
  auto report = kivo::sync::execute(kivo::config::ProjectContext{root, false}, request);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message().c_str());
    return 1;
  }
  for (const auto& applied : report->applied) {
    std::printf("applied: %d %s\n", static_cast<int>(applied.action), applied.dest_path.c_str());
  }
  for (const auto& diagnostic : report->diagnostics) {
    std::printf("%s: %s\n", diagnostic.code.c_str(), diagnostic.message.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc == 4 && args[1] == "lock") {
    return take_lock(argv[2], argv[3]);
  }
  if (argc == 5 && args[1] == "hold") {
    return hold_lock(argv[2], argv[3], argv[4]);
  }
  if (argc >= 3 && args[1] == "record") {
    return record(argv[2], argc - 3, argv + 3);
  }
  if (argc == 5 && args[1] == "checkout") {
    return checkout(argv[2], argv[3], argv[4]);
  }
  if (argc == 3 && args[1] == "hash") {
    return checksum(argv[2]);
  }
  if (argc >= 3 && args[1] == "sync") {
    return run_sync(argv[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  std::fprintf(stderr,
               "usage: kivo_test_helper lock PATH MARKER | hold PATH MARKER RELEASE | record OUT ARGS... | "
               "checkout URL CACHE TAG | hash FILE | sync ROOT [FLAGS...]\n");
  return 2;
}
