#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/link_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "sync/unlink_target.hpp"

namespace kivo::cli::unlink {

// The helpers of `sync::unlink_target`, under the command's name too.
inline void drop_target_entries(std::vector<std::string>& targets, std::string_view target) {
  sync::drop_target_entries(targets, target);
}
inline Result<sync::UnlinkedContent> unlink_target(const config::ProjectContext& context, std::string_view target,
                                                   const std::filesystem::path& target_dir, lock::LockFile& lock) {
  return sync::remove_target_outputs(context, target, target_dir, lock);
}
inline Result<bool> prune_empty_dirs(const std::filesystem::path& start, const std::filesystem::path& root) {
  return sync::prune_empty_dirs(start, root);
}

// `kivo unlink TARGET`: TARGET checked and normalised as `link` does, then
// `sync::unlink_target`, then its outcome in text or JSON. Returns 0.
Result<int> run(const args::UnlinkArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::unlink
