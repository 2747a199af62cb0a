#include "sync/stage_package.hpp"

#include "compiler/hooks/removed_schema.hpp"
#include "discover/discover.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/segment.hpp"
#include "sync/stage_copy.hpp"
#include "text/unicode.hpp"
#include "tomlio/parse.hpp"

#include <fmt/format.h>

namespace kivo::sync {
namespace {

// Keeps the name with its suffix within the safe segment's 200 bytes.
constexpr std::size_t k_max_folder_bytes = 200;
constexpr std::size_t k_suffix_bytes = 9;

}  // namespace

Result<std::string> staging_folder_name(std::string_view package_name) {
  std::string safe = platform::fs::sanitize_path_segment(package_name);
  if (safe == package_name) {
    return safe;
  }
  KIVO_TRY(hash::Digest digest, hash::sha256_digest(package_name));
  return fmt::format("{}-{:02x}{:02x}{:02x}{:02x}",
                     platform::fs::utf8_prefix(safe, k_max_folder_bytes - k_suffix_bytes), digest[0], digest[1],
                     digest[2], digest[3]);
}

std::string_view dialect_dir_name(types::Dialect dialect) {
  switch (dialect) {
    case types::Dialect::Claude:
      return "claude";
    case types::Dialect::Codex:
      return "codex";
    case types::Dialect::OpenCode:
      return "opencode";
    case types::Dialect::Cursor:
      return "cursor";
    case types::Dialect::KivoNative:
      return "kivo-native";
  }
  return "claude";
}

Result<resolve::StagedPackage> stage_package(std::string_view name, resolve::LocatedPackage located,
                                             types::Dialect dialect, const config::SkillOverlays& overlays,
                                             resolve::RenamePairs renames, const std::filesystem::path& staging_dir,
                                             resolve::ResolutionReport& report) {
  KIVO_TRY(std::string folder, staging_folder_name(name));
  std::filesystem::path staged = staging_dir / folder / dialect_dir_name(dialect);
  KIVO_TRY_VOID(refuse_staging_escape(staging_dir, staged, name));
  KIVO_TRY_VOID(stage_copy_tree(located.package_root, staged, dialect, overlays, renames, name, report.diagnostics));
  KIVO_TRY(std::vector<std::filesystem::path> hooks, discover::hook_manifest_paths(staged));
  resolve::HookNames removed;
  for (const std::filesystem::path& hook : hooks) {
    KIVO_TRY(std::string text, discover::read_text_file(hook / "hook.toml"));
    tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
    if (!document || !compiler::hooks::uses_removed_schema(*document)) {
      continue;
    }
    std::string hook_name = hook.filename().string();
    if (text::is_valid_utf8(hook_name)) {
      removed.insert(std::move(hook_name));
    }
  }
  resolve::StagedPackage out{resolve::LocatedPackage{std::move(located.checkout_root), std::move(staged)},
                             std::nullopt};
  if (!removed.empty()) {
    out.removed_schema_hooks = std::move(removed);
  }
  return out;
}

Result<resolve::StagedPackage> PackageStaging::stage_package(std::string_view name, resolve::LocatedPackage located,
                                                             types::Dialect dialect,
                                                             const config::SkillOverlays& overlays,
                                                             resolve::RenamePairs renames,
                                                             const std::filesystem::path& staging_dir,
                                                             resolve::ResolutionReport& report) const {
  return sync::stage_package(name, std::move(located), dialect, overlays, renames, staging_dir, report);
}

}  // namespace kivo::sync
