#pragma once

#include "cli/args/cache_args.hpp"
#include "error/result.hpp"

namespace kivo::source {

// `kivo cache info` and `kivo cache clean`, in text or as one JSON object.
// Opening the cache creates it. Returns exit code 0.
Result<int> cache_command(const cli::args::CacheArgs& args, bool json);

}  // namespace kivo::source
