/*
 * Asks the system about this process: the executable comes from the /proc/self/exe link, with a
 * failure wrapped as an I/O error, the id from getpid.
 */
#include "platform/process/current_exe.hpp"

#include <unistd.h>

namespace kivo::platform::process {

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return error::io_error("read current executable", "/proc/self/exe", ec);
  }
  return exe;
}

long current_pid() { return static_cast<long>(::getpid()); }

}  // namespace kivo::platform::process
