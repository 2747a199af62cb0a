#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

namespace kivo::resolve {
struct ResolvedPackage;
}

// Hook packages: the directories under a package root's `hooks` folder
// that hold a `hook.toml`.
namespace kivo::compiler::hooks {

// One target table of `hook.toml`. Keys not given stay distinguishable
// from every value.
struct HookTarget {
  // The fragment file, relative to the hook directory; when not given,
  // `default_fragment_name` of the target.
  std::optional<std::string> fragment;
  // Lets event names outside the harness's list through (configuration-file
  // targets); refused in any value for plugin-file targets.
  std::optional<bool> unchecked;

  bool operator==(const HookTarget&) const = default;
};

// `hook.toml` as read.
struct RawHookDef {
  std::optional<std::string> name;
  std::optional<std::string> visibility;
  std::map<std::string, HookTarget> targets;  // by the bytes of the target names
  std::int32_t order = 0;
};

// One loaded hook package.
struct HookPackage {
  std::string name;        // validated; the directory's name when the file has none
  std::string visibility;  // as written; "local" when not given
  std::map<std::string, HookTarget> targets;  // at least one entry
  std::int32_t order = 0;
  std::string source;          // "_self" for the project's own hooks
  std::filesystem::path dir;   // {package root}/hooks/{directory name}
  std::uint64_t depth = 0;       // first sort key of hook entries; 0 for "_self"
  std::uint64_t root_order = 0;  // second sort key and the collision precedence; 0 for "_self"

  bool operator==(const HookPackage&) const = default;
};

// "local".
inline constexpr std::string_view default_visibility = "local";

// The fragment file of a target that names none: the target name without
// its leading dots, then ".json" (".claude" gives "claude.json").
std::string default_fragment_name(std::string_view target);

// The fragment file of `target` (a key of the package's targets): its
// `fragment`, else the default name, under the package's directory.
std::filesystem::path fragment_path(const HookPackage& package, std::string_view target);

// The configuration error "{path}: failed to parse: {TOML reader's text}".
AppError parse_error(const std::filesystem::path& path, const tomlio::TomlError& error);

// The configuration error "{path}: {message}".
AppError hook_error(const std::filesystem::path& path, std::string_view message);

// The record readers of `hook.toml` and of its target tables ("struct
// RawHookDef", "struct HookTarget" in their type errors). Both refuse an
// unknown key, listing their keys; `order` is an i32.
tomlio::TomlResult<RawHookDef> read_raw_hook_def(const tomlio::Value& value);
tomlio::TomlResult<HookTarget> read_hook_target(const tomlio::Value& value);

// The hook packages of the package root `root`, one per hook directory in
// name order, tagged with `source`, `depth` and `root_order`. The first bad
// directory fails the whole load. Errors: the listing's error; an unreadable
// `hook.toml` or one linked from outside the root (the generic I/O error);
// a parse failure, an empty `targets`, a bad name or fragment path
// (configuration errors naming the `hook.toml`); a file in the removed
// schema (invalid at the place of its `hook.toml`).
Result<std::vector<HookPackage>> load_hook_packages(const std::filesystem::path& root, std::string_view source,
                                                    std::uint64_t depth, std::uint64_t root_order);

// `load_hook_packages` over a resolved dependency's content, with a
// removed-schema refusal replaced by a notice naming the package, its
// version and the commands that fix it.
Result<std::vector<HookPackage>> removed_schema_suggestion(const resolve::ResolvedPackage& package,
                                                           std::string_view source, std::uint64_t depth,
                                                           std::uint64_t root_order);

}  // namespace kivo::compiler::hooks
