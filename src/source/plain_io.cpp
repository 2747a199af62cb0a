#include "source/plain_io.hpp"

namespace kivo::source {

AppError plain_io_error(const AppError& error) {
  if (const auto* io = error.get_if<AppError::Io>()) {
    AppError plain = error::io_error(io->source);
    std::get<AppError::Io>(plain.value).detail = io->detail;
    return plain;
  }
  return error;
}

Result<void> create_dirs_plain(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return error::io_error(ec);
  }
  return {};
}

}  // namespace kivo::source
