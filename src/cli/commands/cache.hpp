#pragma once

#include "cli/args/cache_args.hpp"
#include "error/result.hpp"

namespace kivo::cli::cache {

// `kivo cache info` and `kivo cache clean`, in text or as one JSON object.
// Opening the cache creates it; `clean` first refuses a root that is no
// kivo cache. Returns exit code 0.
Result<int> run(const args::CacheArgs& args, bool json);

}  // namespace kivo::cli::cache
