/*
 * Declares the two words of `cache` and maps the chosen one to a CacheCommand; both functions must
 * spell the words alike.
 */
#include "cli/args/cache_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

void declare_cache(grammar::Command& command) {
  command.subcommand_required = true;
  command.subcommand("clean", "Remove all cached sources (archives + git clones)");
  command.subcommand("info", "Show cache location and disk usage");
}

CacheArgs read_cache(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
  } else if (*name == "clean") {
    return CacheArgs{CacheCommand::Clean};
  } else if (*name == "info") {
    return CacheArgs{CacheCommand::Info};
  } else {
    reader.fail_unknown_subcommand(*name);
  }
  // Only the two failure branches get here, and the default is Info, so the value alone cannot
  // show an error.
  return CacheArgs{};
}

}  // namespace kivo::cli::args
