#pragma once

#include <filesystem>
#include <string_view>

#include "error/result.hpp"

namespace kivo::source {

// Unpacks a gzip-compressed tar archive held in memory below `destination`,
// without the archive's top-level folder. Links are skipped; an absolute
// entry path or a ".." component is refused (`AppError::InvalidRequest`)
// before anything of that entry is written; entries other than folders
// and regular files write nothing. Regular files keep their executable
// bits under the umask. Entries written before a failure stay.
Result<void> extract_tar_gz(std::string_view archive, const std::filesystem::path& destination);

}  // namespace kivo::source
