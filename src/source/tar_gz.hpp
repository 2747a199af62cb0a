#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/result.hpp"

namespace kivo::source {

// Bounds on what one archive may write, so that a small download cannot
// fill the disk: the bytes of all regular files together (five times the
// largest archive downloaded) and the number of entries of any kind.
struct ExtractLimits {
  std::uint64_t max_bytes = std::uint64_t{1000} << 20;
  std::uint64_t max_entries = 100'000;
};

// Unpacks a gzip-compressed tar archive held in memory below `destination`,
// without the archive's top-level folder. Links are skipped, and so is
// every entry with a ".git" component (no git command may read a
// configuration a download supplied). Refused (`AppError::InvalidRequest`)
// before anything of that entry is written: an absolute entry path, a ".."
// component, a sparse file, a file that would take the bytes written past
// `limits.max_bytes`, an entry past `limits.max_entries`. Entries other than
// folders and regular files write nothing. Regular files keep their
// executable bits under the umask. Entries written before a failure stay:
// the caller unpacks into a folder it removes on failure.
Result<void> extract_tar_gz(std::string_view archive, const std::filesystem::path& destination,
                            const ExtractLimits& limits = {});

}  // namespace kivo::source
