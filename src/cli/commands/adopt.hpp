#pragma once

#include <filesystem>
#include <string>

#include "cli/args/add_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "types/item_kind.hpp"

namespace kivo::cli::adopt {

// Where an adopted item goes and how it is named in the messages.
struct AdoptPlan {
  std::string name;
  std::filesystem::path source;  // as the user wrote it, made absolute
  std::string source_display;
  std::filesystem::path dest;  // under the project's `.kivo-src`
  std::string dest_display;
  types::ItemKind kind = types::ItemKind::Agent;
};

// `kivo adopt PATH`: moves an item made by hand inside a managed target
// (an agent file in an `agents` folder, or a skill directory) into
// `.kivo-src/` and syncs, so that it comes back as a managed item. Nothing
// is touched before a dry run of the sync has succeeded; when the real
// sync fails the item is moved back. Refusals are
// `AppError::InvalidRequest`. Returns 0, or 1 when a target copy of the
// sync failed (the item then stays adopted).
Result<int> run(const args::AdoptArgs& args, const config::ProjectContext& context, bool json);

// What `item` (absolute, not canonicalised; `display` names it in the
// refusals) is and where it would go under `project_root`. Refuses links,
// what is neither a skill directory nor an `agents/*.md` file, names that
// cannot be file names of their own, and a destination that exists.
Result<AdoptPlan> classify_item(const std::filesystem::path& project_root, const std::filesystem::path& item,
                                const std::string& display);

// "  would adopt {kind} `{name}`: {source} -> {dest}", or its JSON object.
// Returns 0.
Result<int> print_dry_run(const AdoptPlan& plan, bool json);

// `path` without the leading components of `root` when it lies below it,
// else `path` whole; compared by components, never touching the disk.
std::string relative_display(const std::filesystem::path& root, const std::filesystem::path& path);

// Moves `source` to `dest` in one rename, creating `dest`'s folders first.
// Never copies and never replaces what stands at `dest`; a move across file
// systems is refused.
Result<void> move_item(const std::filesystem::path& source, const std::filesystem::path& dest);

// Moves `dest` back to `former`, refusing when something now stands there.
Result<void> restore_item(const std::filesystem::path& dest, const std::filesystem::path& former);

}  // namespace kivo::cli::adopt
