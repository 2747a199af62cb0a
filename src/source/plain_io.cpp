#include "source/plain_io.hpp"

namespace kivo::source {

Result<void> create_dirs_plain(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return error::io_error(ec);
  }
  return {};
}

}  // namespace kivo::source
