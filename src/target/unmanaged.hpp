#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostic/diagnostic.hpp"

// What every stage that places files in a harness target says about a file
// standing where it would write but that the lock does not claim.
namespace kivo::target {

// Whether anything stands at `path`: what it leads to, or failing that the
// entry itself, so a dangling link counts as existing. Never fails.
bool path_exists(const std::filesystem::path& path);

// Whether the collision advice names `link` for the target or a forced sync.
enum class CollisionAdvice : bool { Sync = false, Link = true };

// The warning `target-unmanaged-adopted`: `item_path` under `target_root`
// is taken over under `--force`, its content replaced.
void unmanaged_adopted_diagnostic(std::string_view target_root, std::string_view item_path, Diagnostics& diagnostics);

// The warning `target-unmanaged-collision`: `item_path` under `target_root`
// is left as it is, with the command that would adopt it ("kivo link
// {target} --force" or "kivo sync --force", through `command_hint`) and
// what that command does to it.
void unmanaged_collision(std::string_view target_root, std::string_view item_path, CollisionAdvice advice,
                         Diagnostics& diagnostics);

// The item path a `target-unmanaged-collision` warning names; none for any
// other diagnostic.
std::optional<std::string> collision_item(const Diagnostic& diagnostic);

}  // namespace kivo::target
