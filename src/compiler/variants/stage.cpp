#include <array>
#include <string_view>
#include <vector>

#include "compiler/variants/variants.hpp"
#include "hash/tree_snapshot.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/replace.hpp"
#include "platform/fs/temp.hpp"

namespace kivo::compiler::variants {
namespace {

constexpr std::array<std::string_view, 1> k_stage_excluded = {"variants"};

// A new file of the staged tree, or one the copy put there; never written
// through a link. `watch` sees it written as a copied file.
Result<void> write_staged_file(const std::filesystem::path& path, std::string_view text,
                               const platform::fs::CopyWatch* watch) {
  KIVO_TRY_VOID(platform::fs::create_dirs(path.parent_path(), "create directory"));
  KIVO_TRY(platform::fs::FileHandle out, platform::fs::create_for_writing(path, 0644));
  KIVO_TRY_VOID(platform::fs::write_all(out, text, path));
  if (watch == nullptr || !watch->written) {
    return {};
  }
  std::error_code ec;
  platform::fs::EntryStat written = platform::fs::fstat_entry(out.get(), ec);
  if (ec) {
    return error::io_error("read metadata", path, ec);
  }
  if (watch->piece) {
    watch->piece(text);
  }
  watch->written(path, written, true);
  return {};
}

Result<void> build_staged_tree(const std::filesystem::path& skill_dir, const std::filesystem::path& temporary,
                               const CompiledSkill* compiled, const platform::fs::CopyWatch* watch) {
  if (compiled == nullptr) {
    return platform::fs::copy_dir_entries(skill_dir, temporary, skill_dir, {}, watch);
  }
  // A compiled file at the top replaces the skill's own: copying that
  // first would read and write it for nothing.
  std::vector<std::string_view> excluded(k_stage_excluded.begin(), k_stage_excluded.end());
  for (const auto& [relative, text] : compiled->files) {
    if (relative.find('/') == std::string::npos) {
      excluded.push_back(relative);
    }
  }
  KIVO_TRY_VOID(platform::fs::copy_dir_entries(skill_dir, temporary, skill_dir, excluded, watch));
  for (const auto& [relative, text] : compiled->files) {
    KIVO_TRY_VOID(write_staged_file(temporary / relative, text, watch));
  }
  return {};
}

// True when `destination` is a plain tree equal to `entries`; a tree that
// cannot be read counts as different and is replaced.
bool holds_tree(const std::filesystem::path& destination, const platform::fs::PathTree& entries) {
  Result<std::optional<platform::fs::PathTree>> snapshot = platform::fs::tree_snapshot(destination);
  return snapshot && *snapshot && **snapshot == entries;
}

Result<bool> swap_in(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  std::error_code ec;
  platform::fs::EntryStat existing = platform::fs::lstat_entry(destination, ec);
  if (!ec && existing.kind != platform::fs::EntryKind::missing) {
    Result<bool> same = platform::fs::same_tree(temporary, destination);
    if (same && *same) {
      std::ignore = platform::fs::remove_path(temporary);  // best effort: our own temporary
      return false;
    }
  }
  KIVO_TRY_VOID(platform::fs::replace_with_backup(temporary, destination));
  return true;
}

}  // namespace

Result<bool> write_staged_skill(const std::filesystem::path& skill_dir, const std::filesystem::path& destination,
                                const CompiledSkill* compiled, const platform::fs::CopyWatch* watch) {
  // `entries` describes the tree staging would build, so an equal
  // destination needs neither a copy nor a swap.
  if (compiled != nullptr && holds_tree(destination, compiled->entries)) {
    return false;
  }
  Result<void> parent = platform::fs::create_dirs(platform::fs::parent_or_current(destination), "create directory");
  if (!parent) {
    return error::generic_io(std::move(parent).error());
  }
  // Removed on every failure; after a swap it is already gone.
  Result<platform::fs::TempPath> temporary =
      platform::fs::create_temp_dir(platform::fs::parent_or_current(destination));
  if (!temporary) {
    return error::generic_io(std::move(temporary).error());
  }
  Result<bool> changed = [&]() -> Result<bool> {
    KIVO_TRY_VOID(build_staged_tree(skill_dir, temporary->path(), compiled, watch));
    return swap_in(temporary->path(), destination);
  }();
  if (!changed) {
    return error::generic_io(std::move(changed).error());
  }
  // Left alone, the destination holds none of the files written.
  if (*changed && watch != nullptr && watch->moved) {
    watch->moved(temporary->path(), destination);
  }
  temporary->commit();
  return changed;
}

Result<bool> stage_skill(const std::filesystem::path& skill_dir, const std::filesystem::path& destination,
                         std::optional<std::string_view> harness_name, LoweringReport& report,
                         std::string_view skill_name) {
  SkillTrees trees;
  return stage_skill(skill_dir, destination, harness_name, report, skill_name, trees);
}

Result<bool> stage_skill(const std::filesystem::path& skill_dir, const std::filesystem::path& destination,
                         std::optional<std::string_view> harness_name, LoweringReport& report,
                         std::string_view skill_name, SkillTrees& trees) {
  if (!harness_name) {
    return write_staged_skill(skill_dir, destination, nullptr);
  }
  KIVO_TRY(CompiledSkill compiled, compile_skill(skill_dir, *harness_name, report, skill_name, trees));
  return write_staged_skill(skill_dir, destination, &compiled);
}

}  // namespace kivo::compiler::variants
