/*
 * Opens the global cache, measures its archives and git folders, then either prints the sizes or
 * clears both folders and prints what they held. Both branches use the sizes taken at the start,
 * so measuring has to come before clearing.
 */
#include "source/cache_command.hpp"

#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "source/global_cache.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kivo::source {

Result<int> cache_command(const cli::args::CacheArgs& args, bool json) {
  KIVO_TRY(GlobalCache cache, open_global_cache());
  std::uint64_t archives = directory_size(cache.archives_dir());
  std::uint64_t git = directory_size(cache.git_dir());
  cli::output::Sink out = cli::output::Sink::file(stdout);

  if (args.command == cli::args::CacheCommand::Info) {
    if (json) {
      nlohmann::json object = {{"archives_bytes", archives},
                               {"git_bytes", git},
                               {"path", cache.root.string()},
                               {"total_bytes", archives + git}};
      KIVO_TRY_VOID(cli::output::write_json_line(out, object));
    } else {
      out.write(fmt::format("path:     {}\ntotal:    {}\narchives: {}\ngit:      {}\n", cache.root.string(),
                            human_size(archives + git), human_size(archives), human_size(git)));
    }
    return 0;
  }

  // Any command other than Info gets here and clears. The archives go first, and a failure there
  // returns at once, leaving the git folder as it was and printing no summary.
  KIVO_TRY_VOID(clear_cache_dir(cache.archives_dir()));
  KIVO_TRY_VOID(clear_cache_dir(cache.git_dir()));
  if (json) {
    nlohmann::json object = {{"archives_bytes", archives}, {"freed_bytes", archives + git}, {"git_bytes", git}};
    KIVO_TRY_VOID(cli::output::write_json_line(out, object));
  } else {
    out.write(fmt::format("  cleaned {} (archives: {}, git: {})\n", human_size(archives + git), human_size(archives),
                          human_size(git)));
  }
  return 0;
}

}  // namespace kivo::source
