/*
 * Finds the hooks under a package root and turns each `hook.toml` into a checked `HookPackage`.
 * `load_hook_packages` lists the directories, opens bounds on the root and passes each directory
 * to `load_hook_dir`, which parses the manifest, tests for the removed schema, reads typed records
 * and validates the name and fragment paths. The first failing hook fails the whole load.
 * `removed_schema_suggestion` wraps that load and rewords one refusal into upgrade advice, while
 * `fragment_path` gives later steps the same fragment name that was validated here.
 */
#include "compiler/hooks/hook_package.hpp"

#include <fmt/format.h>

#include "compiler/hooks/removed_schema.hpp"
#include "discover/discover.hpp"
#include "error/command_hint.hpp"
#include "platform/fs/entry.hpp"
#include "resolve/records.hpp"
#include "text/notation.hpp"
#include "text/unicode.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/read.hpp"
#include "types/ordered_map.hpp"
#include "types/path_text.hpp"

namespace kivo::compiler::hooks {
namespace {

// `load_hook_dir` raises the refusal with this text and `is_removed_schema_refusal` recognises it
// by comparing with it, so both must keep using the one constant.
constexpr std::string_view k_removed_schema_message =
    "uses the removed v0.11.0 hook schema (`events`/`matcher`/`[action]`/`path`); migrate to per-target native "
    "fragment files with `fragment = \"<target>.json\"`";

constexpr std::string_view k_single_component = "must be a single path component";
constexpr std::string_view k_no_dot_segments = "must be a relative path without `.` or `..`";

// A Windows drive prefix ("C:") is refused as text on every platform, so a
// package gets the same verdict wherever it is installed.
bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Gives the reason a name is refused, or nothing when it passes. The views point at literals, so
// they outlive the call.
std::optional<std::string_view> hook_name_refusal(std::string_view name) {
  if (name.empty()) {
    return "must not be empty";
  }
  // The explicit length 3 is needed: built from the bare literal, the view would end at the NUL
  // and the set would hold only the two slashes.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return k_single_component;
  }
  if (name == "." || name == ".." || starts_with_drive(name)) {
    return k_single_component;
  }
  // The name is the hook's folder in each target, replaced beside a backup.
  if (std::optional<types::NameFault> fault = types::file_name_fault(name, types::k_folder_backup_bytes)) {
    return *fault == types::NameFault::ControlCharacter ? "must not hold control characters"
                                                        : "must be at most 250 bytes long";
  }
  return std::nullopt;
}

std::optional<std::string_view> fragment_refusal(std::string_view fragment) {
  if (fragment.empty() || fragment.find('\0') != std::string_view::npos) {
    return "must be a non-empty relative path";
  }
  // Refused on every platform: Windows takes a backslash as a separator, and `..\x` would pass the
  // split on `/` below as one ordinary segment.
  if (fragment.find('\\') != std::string_view::npos) {
    return "must use a relative portable path";
  }
  if (fragment.front() == '/' || starts_with_drive(fragment)) {
    return k_no_dot_segments;
  }
  // Empty segments and "." after the first segment add nothing, as in the
  // platform's own walk; a leading "." and any ".." are refused.
  bool first = true;
  std::size_t start = 0;
  // `<=` also admits the empty segment after a trailing slash; `end + 1` then passes the size and
  // ends the loop. `a/./b` is accepted, because `first` is already false when `.` is met, while
  // `./a` is refused at its first segment and `a/../b` at its second.
  while (start <= fragment.size()) {
    std::size_t end = fragment.find('/', start);
    if (end == std::string_view::npos) {
      end = fragment.size();
    }
    std::string_view segment = fragment.substr(start, end - start);
    if (segment == ".." || (first && segment == ".")) {
      return k_no_dot_segments;
    }
    if (!segment.empty()) {
      first = false;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The reader is built on the first call and reused. Unknown keys are refused, so a misspelt
// `unchecked` is an error rather than a setting quietly left unset.
const tomlio::RecordReader<HookTarget>& hook_target_reader() {
  static const auto reader =
      tomlio::RecordReader<HookTarget>("HookTarget", tomlio::UnknownKeys::Refuse, tomlio::ArrayForm::ExtraIgnored)
          .field("fragment", &HookTarget::fragment)
          .field("unchecked", &HookTarget::unchecked);
  return reader;
}

// `out` is touched only once the whole read has succeeded. Moving the targets into it sorts them
// by name, so with several bad fragments `load_hook_dir` reports the first by name, not by place
// in the file.
tomlio::TomlStatus read_hook_targets(const tomlio::Value& value, std::map<std::string, HookTarget>& out) {
  types::OrderedMap<HookTarget> in_file_order;
  KIVO_TRY_VOID(tomlio::read_map(value, in_file_order, read_hook_target));
  out.clear();
  for (auto& [name, target] : in_file_order) {
    out.emplace(name, std::move(target));
  }
  return {};
}

const tomlio::RecordReader<RawHookDef>& raw_hook_def_reader() {
  static const auto reader =
      tomlio::RecordReader<RawHookDef>("RawHookDef", tomlio::UnknownKeys::Refuse, tomlio::ArrayForm::ExtraIgnored)
          .field("name", &RawHookDef::name)
          .field("visibility", &RawHookDef::visibility)
          .field("targets", &RawHookDef::targets, read_hook_targets, tomlio::Need::Required)
          .field("order", &RawHookDef::order);
  return reader;
}

Result<HookPackage> load_hook_dir(const platform::fs::TreeBounds& bounds, const std::filesystem::path& dir,
                                  std::string_view source, std::uint64_t depth, std::uint64_t root_order) {
  std::string dir_name = text::utf8_lossy(platform::fs::final_name(dir));
  std::filesystem::path manifest = dir / "hook.toml";
  KIVO_TRY(std::string text, discover::read_text_file_inside(bounds, manifest));
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
  if (!document) {
    return parse_error(manifest, document.error());
  }
  // Before the typed read: the old layout earns its migration text, not an
  // unknown-key error.
  if (uses_removed_schema(*document)) {
    return AppError::Config{ConfigError::InvalidAt{manifest, std::string(k_removed_schema_message)}};
  }
  tomlio::TomlResult<RawHookDef> raw = read_raw_hook_def(*document);
  if (!raw) {
    return parse_error(manifest, raw.error());
  }
  // The reader demands the `targets` key, but a table with nothing in it satisfies that demand, so
  // emptiness needs its own check.
  if (raw->targets.empty()) {
    return hook_error(manifest, "at least one target table is required");
  }
  // The folder name goes through the same check as a written one, since a file system may allow
  // names that are refused here, such as one with a backslash on Linux.
  std::string name = raw->name.value_or(dir_name);
  if (std::optional<std::string_view> reason = hook_name_refusal(name)) {
    return hook_error(manifest, fmt::format("invalid name `{}`: {}", text::escape_in_line(name), *reason));
  }
  // Default names are checked too: a target key `a/../b` without a `fragment` would give
  // `a/../b.json`, and is refused here.
  for (const auto& [target, table] : raw->targets) {
    std::string fragment = table.fragment.value_or(default_fragment_name(target));
    if (std::optional<std::string_view> reason = fragment_refusal(fragment)) {
      return hook_error(manifest, fmt::format("target `{}` has invalid fragment `{}`: {}", target, fragment, *reason));
    }
  }
  return HookPackage{
      .name = std::move(name),
      .visibility = raw->visibility.value_or(std::string(default_visibility)),
      .targets = std::move(raw->targets),
      .order = raw->order,
      .source = std::string(source),
      .dir = dir,
      .depth = depth,
      .root_order = root_order,
  };
}

bool is_removed_schema_refusal(const AppError& error) {
  const auto* config = error.get_if<AppError::Config>();
  if (config == nullptr) {
    return false;
  }
  const auto* at = std::get_if<ConfigError::InvalidAt>(&config->error.value);
  return at != nullptr && at->message == k_removed_schema_message;
}

// The resolved tag wins over the manifest's version. Every leading `v` is dropped, so `v0.11.0`
// gives `0.11.0`; with neither source the text is `unknown`.
std::string package_version_text(const resolve::ResolvedPackage& package) {
  if (const std::optional<std::string>& tag = package.resolved.version_tag) {
    std::string_view version = *tag;
    while (version.starts_with('v')) {
      version.remove_prefix(1);
    }
    return std::string(version);
  }
  if (package.manifest) {
    return package.manifest->package.version;
  }
  return "unknown";
}

}  // namespace

// The target `.claude` gives `claude.json`, the same as `claude` would.
std::string default_fragment_name(std::string_view target) {
  return std::string(types::without_leading_dots(target)) + ".json";
}

std::filesystem::path fragment_path(const HookPackage& package, std::string_view target) {
  auto found = package.targets.find(std::string(target));
  KIVO_ASSERT(found != package.targets.end());
  // Joining an absolute path would discard `package.dir`, which is one reason `fragment_refusal`
  // rejects a leading slash and a drive prefix.
  return package.dir / found->second.fragment.value_or(default_fragment_name(target));
}

AppError parse_error(const std::filesystem::path& path, const tomlio::TomlError& error) {
  return error::invalid_config(fmt::format("{}: failed to parse: {}", path.string(), error.text()));
}

AppError hook_error(const std::filesystem::path& path, std::string_view message) {
  return error::invalid_config(fmt::format("{}: {}", path.string(), message));
}

tomlio::TomlResult<RawHookDef> read_raw_hook_def(const tomlio::Value& value) { return raw_hook_def_reader().read(value); }

tomlio::TomlResult<HookTarget> read_hook_target(const tomlio::Value& value) { return hook_target_reader().read(value); }

Result<std::vector<HookPackage>> load_hook_packages(const std::filesystem::path& root, std::string_view source,
                                                    std::uint64_t depth, std::uint64_t root_order) {
  KIVO_TRY(std::vector<std::filesystem::path> dirs, discover::hook_manifest_paths(root));
  std::vector<HookPackage> packages;
  // Returning here means that a package without hooks cannot fail on opening the bounds below.
  if (dirs.empty()) {
    return packages;
  }
  Result<platform::fs::TreeBounds> bounds = platform::fs::TreeBounds::of(root);
  if (!bounds) {
    return error::generic_io(std::move(bounds).error());
  }
  packages.reserve(dirs.size());
  for (const std::filesystem::path& dir : dirs) {
    KIVO_TRY(HookPackage package, load_hook_dir(*bounds, dir, source, depth, root_order));
    packages.push_back(std::move(package));
  }
  return packages;
}

Result<std::vector<HookPackage>> removed_schema_suggestion(const resolve::ResolvedPackage& package,
                                                           std::string_view source, std::uint64_t depth,
                                                           std::uint64_t root_order) {
  Result<std::vector<HookPackage>> loaded = load_hook_packages(package.located.package_root, source, depth, root_order);
  // Success and every other error pass through unchanged. Only the removed-schema refusal is
  // replaced, with a text that names the package and version instead of the manifest's path.
  if (loaded || !is_removed_schema_refusal(loaded.error())) {
    return loaded;
  }
  return error::invalid_config(fmt::format(
      "source package `{}` version `{}` {}; suggested: `{}` or `{}`", source, package_version_text(package),
      k_removed_schema_message, config::command_hint(fmt::format("kivo upgrade {} --bump", source)),
      config::command_hint(fmt::format("kivo remove {}", source))));
}

}  // namespace kivo::compiler::hooks
