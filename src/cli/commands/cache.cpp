/*
 * Measures the two parts of the global cache, archives and git, then either reports their sizes or
 * empties them and reports what was freed. Both commands open the cache and measure it in the same
 * way; `clean` adds a check of the root before and the deletion after.
 */
#include "cli/commands/cache.hpp"

#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "source/cache_names.hpp"
#include "source/global_cache.hpp"

#include <fmt/format.h>

namespace kivo::cli::cache {

Result<int> run(const args::CacheArgs& args, bool json) {
  if (args.command == args::CacheCommand::Clean) {
    // Before opening: opening would create the cache's folders in a root
    // that is not one.
    KIVO_TRY_VOID(source::check_cleanable_root(source::cache_root()));
  }
  KIVO_TRY(source::GlobalCache cache, source::open_global_cache());
  // Measured before anything is deleted, because `clean` reports these figures afterwards. With
  // 300 bytes of archives and 200 of git it prints 500 as freed, although both folders have been
  // cleared by then.
  std::uint64_t archives = source::directory_size(cache.archives_dir());
  std::uint64_t git = source::directory_size(cache.git_dir());
  output::Sink out = output::Sink::file(stdout);

  // `info` returns inside this block; the code below it deletes, so this return must stay ahead of
  // it.
  if (args.command == args::CacheCommand::Info) {
    if (json) {
      jsonio::Value object = jsonio::Value::object({{"archives_bytes", jsonio::Value::unsigned_integer(archives)},
                                                    {"git_bytes", jsonio::Value::unsigned_integer(git)},
                                                    {"path", jsonio::Value::string(cache.root.string())},
                                                    {"total_bytes", jsonio::Value::unsigned_integer(archives + git)}});
      KIVO_TRY_VOID(output::write_json_line(out, object, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    } else {
      out.write(fmt::format("path:     {}\ntotal:    {}\narchives: {}\ngit:      {}\n", cache.root.string(),
                            source::human_size(archives + git), source::human_size(archives),
                            source::human_size(git)));
    }
    return 0;
  }

  // Archives go first. If clearing git then fails, the error is returned with the archives already
  // cleared and no summary printed.
  KIVO_TRY_VOID(source::clear_cache_dir(cache.archives_dir()));
  KIVO_TRY_VOID(source::clear_cache_dir(cache.git_dir()));
  if (json) {
    jsonio::Value object = jsonio::Value::object({{"archives_bytes", jsonio::Value::unsigned_integer(archives)},
                                                  {"freed_bytes", jsonio::Value::unsigned_integer(archives + git)},
                                                  {"git_bytes", jsonio::Value::unsigned_integer(git)}});
    KIVO_TRY_VOID(output::write_json_line(out, object, output::JsonLayout::Compact, jsonio::Keys::Sorted));
  } else {
    out.write(fmt::format("  cleaned {} (archives: {}, git: {})\n", source::human_size(archives + git),
                          source::human_size(archives), source::human_size(git)));
  }
  return 0;
}

}  // namespace kivo::cli::cache
