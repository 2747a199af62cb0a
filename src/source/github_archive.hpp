#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "source/global_cache.hpp"
#include "source/tar_gz.hpp"

namespace kivo::source {

// Where repository archives are downloaded from: scheme and host, no
// trailing '/'. Tests point it at a local server.
inline constexpr std::string_view k_github_archive_base = "https://github.com";

// The largest archive accepted: 200 MiB.
inline constexpr std::uint64_t k_max_archive_bytes = 209'715'200;
static_assert(ExtractLimits{}.max_bytes == 5 * k_max_archive_bytes);

// `base`/owner/repo/archive/`reference`.tar.gz for a GitHub `url`, the
// pieces percent-encoded where they hold more than URL-safe characters.
// Error (`AppError::Source`): "expected GitHub URL in the form
// https://github.com/owner/repo".
Result<std::string> github_archive_url(std::string_view url, std::string_view reference, std::string_view base);

// The cache entry of `url` at `reference` (a commit), named after the URL
// without its user part and the reference: downloaded once as a tar.gz
// (three attempts when the server answers 429, after 150 and 300 ms),
// unpacked into a temporary sibling and published by rename; an existing
// entry is returned without any request. Errors: the URL's
// `AppError::Source`, `AppError::Http` (with the status, or 0 when none
// arrived or the body could not be read whole), the unpacking's errors.
Result<std::filesystem::path> fetch_github_archive(std::string_view url, std::string_view reference,
                                                   const GlobalCache& cache,
                                                   std::string_view base = k_github_archive_base);

}  // namespace kivo::source
