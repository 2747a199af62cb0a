#include "sync/recovery/recover.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kivo::sync::recovery {

std::filesystem::path journal_path(const std::filesystem::path& project_root) {
  return project_root / ".kivo" / "pending-canonical.json";
}

Result<std::uint64_t> recover(const std::filesystem::path& project_root, lock::LockFile& /*lock*/) {
  std::filesystem::path journal = journal_path(project_root);
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::symlink_status(journal, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return error::io_error("read metadata", journal, ec);
  }
  if (std::filesystem::exists(status)) {
    return AppError::Lock{LockError::Corrupt{fmt::format(
        "{}: an interrupted sync left this write journal and this build cannot verify it; preserve recovery "
        "evidence and relocate any conflicting output before retrying",
        journal.string())}};
  }
  return std::uint64_t{0};
}

}  // namespace kivo::sync::recovery
