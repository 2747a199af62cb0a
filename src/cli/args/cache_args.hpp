#pragma once

#include <cstdint>

#include "cli/args/fwd.hpp"

namespace kivo::cli::args {

enum class CacheCommand : std::uint8_t { Clean, Info };

// The arguments of `cache`: exactly one sub-command.
struct CacheArgs {
  CacheCommand command = CacheCommand::Info;
  friend bool operator==(const CacheArgs&, const CacheArgs&) = default;
};

void declare_cache(grammar::Command& command);
CacheArgs read_cache(ArgReader& reader);

}  // namespace kivo::cli::args
