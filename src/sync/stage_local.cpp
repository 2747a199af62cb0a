#include "sync/stage_local.hpp"

#include <algorithm>

#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "sync/local_items.hpp"
#include "sync/stage_copy.hpp"
#include "sync/stage_package.hpp"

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

}  // namespace

Result<std::filesystem::path> stage_local_item(const std::filesystem::path& source, types::ItemKind kind,
                                               types::Dialect dialect, const config::SkillOverlays& overlays,
                                               const std::filesystem::path& staging_dir, std::string_view label,
                                               const std::optional<std::string>& item_name,
                                               std::span<const std::filesystem::path> excluded,
                                               Diagnostics& diagnostics) {
  KIVO_TRY(std::string folder, staging_folder_name(label));
  std::filesystem::path staged = staging_dir / "_local" / folder / dialect_dir_name(dialect);
  KIVO_TRY_VOID(refuse_staging_escape(staging_dir, staged, label));
  std::optional<std::string> file_name;
  if (!staged_as_tree(kind)) {
    file_name = file_name_of(source);
    if (!file_name) {
      return local_agent_name_error(source);
    }
  }
  KIVO_TRY_VOID(replace_staged_dir(source, staged));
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
  // Read in pieces: the file may be anything a user left in a managed
  // folder, so its size must not decide how much memory this takes.
  Result<platform::fs::OpenedFile> file = platform::fs::open_regular(path);
  if (!file) {
    return false;
  }
  constexpr std::string_view k_marker = "<<<<<<<";
  constexpr std::size_t k_chunk = 64 * 1024;
  // The tail of what was read so far that could still begin a marker, with
  // a leading '\n' standing for the start of the file.
  std::string window = "\n";
  std::string buffer(k_chunk, '\0');
  while (true) {
    Result<std::size_t> count = platform::fs::read_some(file->handle, buffer.data(), buffer.size(), path);
    if (!count || *count == 0) {
      return false;
    }
    window.append(buffer, 0, *count);
    if (window.find("\n<<<<<<<") != std::string::npos) {
      return true;
    }
    window.erase(0, window.size() - std::min(window.size(), k_marker.size()));
  }
}

}  // namespace kivo::sync
