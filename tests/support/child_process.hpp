#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kivo::test {

// Starts `program` with `args` and returns at once; the caller waits.
pid_t start_program(const std::string& program, const std::vector<std::string>& args);

// The exit code of a started program, -1 when it did not exit normally.
int wait_program(pid_t pid);

// Polls `condition` every few milliseconds until it holds or `limit_ms`
// passed; true when it held. For waiting on another process, never for
// measuring time.
bool wait_until(const std::function<bool()>& condition, int limit_ms = 20000);

// True while the process exists and has not ended: a zombie that nobody
// reaped yet counts as ended.
bool process_is_running(pid_t pid);

// True when the kernel lists a process or thread waiting for a lock on the
// file at `path` (a "->" line of /proc/locks naming its inode).
bool lock_is_awaited(const std::filesystem::path& path);

}  // namespace kivo::test
