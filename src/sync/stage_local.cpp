#include "sync/stage_local.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "sync/stage_copy.hpp"
#include "sync/stage_package.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kivo::sync {
namespace {

bool staged_as_tree(types::ItemKind kind) {
  return kind == types::ItemKind::Skill || kind == types::ItemKind::Hook || kind == types::ItemKind::BootstrapDoc;
}

// The last named component: none when the path ends in ".." or is a root
// or empty; "." components and trailing separators do not count.
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const std::filesystem::path& part : path.relative_path()) {
    std::string text = part.string();
    if (text.empty() || text == ".") {
      continue;
    }
    last = text == ".." ? std::nullopt : std::optional<std::string>(std::move(text));
  }
  return last;
}

// True when `source` is `staged` or lies below it.
bool source_inside(const std::filesystem::path& source, const std::filesystem::path& staged) {
  std::error_code ec;
  std::filesystem::path dest = std::filesystem::weakly_canonical(staged, ec);
  if (ec) {
    return false;
  }
  std::filesystem::path src = std::filesystem::weakly_canonical(source, ec);
  if (ec) {
    return false;
  }
  auto [d, s] = std::mismatch(dest.begin(), dest.end(), src.begin(), src.end());
  return d == dest.end();
}

}  // namespace

AppError local_agent_name_error(const std::filesystem::path& path) {
  return AppError::Source{"_local", fmt::format("local agent path has no file name: {}", path.string())};
}

Result<std::filesystem::path> stage_local_item(const std::filesystem::path& source, types::ItemKind kind,
                                               types::Dialect dialect, const config::SkillOverlays& overlays,
                                               const std::filesystem::path& staging_dir, std::string_view label,
                                               const std::optional<std::string>& item_name,
                                               std::span<const std::filesystem::path> excluded,
                                               Diagnostics& diagnostics) {
  std::filesystem::path staged = staging_dir / "_local" / staging_folder_name(label) / dialect_dir_name(dialect);
  std::optional<std::string> file_name;
  if (!staged_as_tree(kind)) {
    file_name = file_name_of(source);
    if (!file_name) {
      return local_agent_name_error(source);
    }
  }
  if (source_inside(source, staged)) {
    return AppError::Internal{fmt::format("staging source `{}` lies inside the staged copy `{}` it would replace",
                                          source.string(), staged.string())};
  }
  if (Result<void> removed = platform::fs::remove_path(staged); !removed) {
    return error::generic_io(std::move(removed).error());
  }
  if (Result<void> created = platform::fs::create_dirs(staged, "create directory"); !created) {
    return error::generic_io(std::move(created).error());
  }
  if (staged_as_tree(kind)) {
    StagingContext ctx{source, staged, dialect, overlays, {}, item_name, excluded, label, diagnostics};
    KIVO_TRY_VOID(stage_traverse(ctx));
    return staged;
  }
  std::filesystem::path staged_file = staged / *file_name;
  StagingContext ctx{platform::fs::parent_or_current(source), staged, dialect, overlays, {}, item_name, {}, label,
                     diagnostics};
  KIVO_TRY_VOID(stage_file(source, staged_file, kind, ctx));
  return staged_file;
}

bool has_conflict_markers(const std::filesystem::path& path) {
  Result<std::string> bytes = platform::fs::read_regular_file(path);
  if (!bytes) {
    return false;
  }
  constexpr std::string_view k_marker = "<<<<<<<";
  const std::string& text = *bytes;
  return text.starts_with(k_marker) || text.find("\n<<<<<<<") != std::string::npos;
}

}  // namespace kivo::sync
