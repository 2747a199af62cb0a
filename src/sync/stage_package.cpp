#include "sync/stage_package.hpp"

#include "compiler/hooks/removed_schema.hpp"
#include "config/overlay.hpp"
#include "discover/discover.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_digest.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/segment.hpp"
#include "source/git_cache.hpp"
#include "sync/stage_copy.hpp"
#include "sync/workers.hpp"
#include "text/unicode.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <tuple>

namespace kivo::sync {
namespace {

// Keeps the name with its suffix within the safe segment's 200 bytes.
constexpr std::size_t k_max_folder_bytes = 200;
constexpr std::size_t k_suffix_bytes = 9;

// What makes a staged copy, beside the source tree: staged again with the
// same inputs, the same tree gives the same bytes.
Result<std::string> staging_inputs(std::string_view name, types::Dialect dialect,
                                   const config::SkillOverlays& overlays, resolve::RenamePairs renames) {
  std::string text = fmt::format("kivo {}\n{}\n{}\n{}\n", KIVO_VERSION_TEXT, name, dialect_dir_name(dialect),
                                 tomlio::write_inline(config::serialize_skill_overlays(overlays)));
  for (const auto& [from, to] : renames) {
    text.append(fmt::format("{}\n{}\n", from, to));
  }
  KIVO_TRY(hash::Digest digest, hash::sha256_digest(text));
  return hash::checksum_text(digest);
}

// The record beside a staged copy of what it was staged from.
constexpr std::string_view k_record_header = "kivo staged copy 1";

std::string record_text(const std::string& inputs, const hash::Digest& source, const hash::Digest& staged) {
  return fmt::format("{}\n{}\n{}\n{}\n", k_record_header, inputs, hash::checksum_text(source),
                     hash::checksum_text(staged));
}

// What stands for a source tree fixed by its commit in the record, in place
// of the tree's digest: a git checkout standing at the commit it was fetched
// at, or a downloaded archive of that commit (one without `.git`), holds the
// same files whenever it is staged from, so it need not be walked to be
// compared. The package's path names the source and the subpath. None for a
// path source, and for a checkout standing elsewhere: its tree is walked.
std::optional<hash::Digest> fixed_source(const resolve::LocatedPackage& located,
                                         const std::optional<std::string>& commit) {
  if (!commit || commit->empty()) {
    return std::nullopt;
  }
  std::error_code ec;
  const std::filesystem::file_type git = std::filesystem::symlink_status(located.checkout_root / ".git", ec).type();
  if (git != std::filesystem::file_type::not_found && !source::stands_at(located.checkout_root, *commit)) {
    return std::nullopt;
  }
  Result<hash::Digest> digest =
      hash::sha256_digest(fmt::format("kivo fixed source\n{}\n{}\n", *commit, located.package_root.native()));
  return digest ? std::optional<hash::Digest>(*digest) : std::nullopt;
}

// The listing of the staged copy at `staged` when it is what staging
// `source` with `inputs` would make now: its record names the same inputs,
// and the source (by its tree's digest, or `fixed` for one fixed by its
// commit) and the staged copy both still have the digests it recorded. Two
// trees are walked side by side.
std::shared_ptr<const hash::TreeListing> still_staged(const std::filesystem::path& source,
                                                      const std::filesystem::path& staged, const std::string& inputs,
                                                      const std::optional<hash::Digest>& fixed) {
  Result<std::string> record = platform::fs::read_capped_file(paths::StoreLayout::staged_record(staged), 4096);
  if (!record) {
    return nullptr;
  }
  constexpr std::array<std::string_view, 1> k_git = {".git"};
  std::optional<hash::Digest> source_digest = fixed;
  Result<std::optional<hash::TreeListing>> listing = std::optional<hash::TreeListing>();
  if (fixed) {
    listing = hash::tree_listing(staged);
  } else {
    run_on_workers(2, 2, [&](std::size_t part) {
      if (part == 0) {
        if (Result<std::optional<hash::Digest>> digest = hash::tree_digest(source, k_git); digest && *digest) {
          source_digest = **digest;
        }
      } else {
        listing = hash::tree_listing(staged);
      }
    });
  }
  if (!source_digest || !listing || !*listing || *record != record_text(inputs, *source_digest, (*listing)->digest())) {
    return nullptr;
  }
  return std::make_shared<const hash::TreeListing>(std::move(**listing));
}

// Stages `source` at `staged`, or keeps the copy there when it is still
// what staging would make, giving then its listing. A staging that warned
// is staged again each time, so that its warnings are given each time.
Result<std::shared_ptr<const hash::TreeListing>> stage_or_keep(const resolve::LocatedPackage& located,
                                                               const std::optional<std::string>& commit,
                                                               const std::filesystem::path& staged,
                                                               types::Dialect dialect,
                                                               const config::SkillOverlays& overlays,
                                                               resolve::RenamePairs renames, std::string_view name,
                                                               Diagnostics& diagnostics) {
  const std::filesystem::path& source = located.package_root;
  KIVO_TRY(std::string inputs, staging_inputs(name, dialect, overlays, renames));
  const std::optional<hash::Digest> fixed = fixed_source(located, commit);
  if (std::shared_ptr<const hash::TreeListing> kept = still_staged(source, staged, inputs, fixed)) {
    return kept;
  }
  if (Result<void> removed = platform::fs::remove_path(paths::StoreLayout::staged_record(staged)); !removed) {
    return error::generic_io(std::move(removed).error());
  }
  KIVO_TRY(hash::TreeDigest source_digest, hash::TreeDigest::start());
  KIVO_TRY(hash::TreeDigest staged_digest, hash::TreeDigest::start());
  StagedDigests digests{std::move(source_digest), std::move(staged_digest)};
  const std::size_t warnings = diagnostics.size();
  KIVO_TRY_VOID(stage_copy_tree(source, staged, dialect, overlays, renames, name, diagnostics, &digests));
  if (digests.complete && diagnostics.size() == warnings) {
    // A record that cannot be written only costs the next run a copy, and
    // so does one torn or lost: it is only ever compared whole with what
    // staging would record now. Hence written in place and not flushed:
    // a flush would wait on the disk once per package.
    std::ignore = platform::fs::write_file_bytes(paths::StoreLayout::staged_record(staged),
                                                 record_text(inputs, fixed ? *fixed : digests.source.finish(),
                                                             digests.staged.finish()),
                                                 0644);
  }
  return std::shared_ptr<const hash::TreeListing>();
}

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
                                             const std::optional<std::string>& commit, types::Dialect dialect,
                                             const config::SkillOverlays& overlays, resolve::RenamePairs renames,
                                             const std::filesystem::path& staging_dir,
                                             resolve::ResolutionReport& report) {
  KIVO_TRY(std::string folder, staging_folder_name(name));
  std::filesystem::path staged = staging_dir / folder / dialect_dir_name(dialect);
  KIVO_TRY_VOID(refuse_staging_escape(staging_dir, staged, name));
  KIVO_TRY(std::shared_ptr<const hash::TreeListing> listing,
           stage_or_keep(located, commit, staged, dialect, overlays, renames, name, report.diagnostics));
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
                             std::nullopt, std::move(listing)};
  if (!removed.empty()) {
    out.removed_schema_hooks = std::move(removed);
  }
  return out;
}

Result<resolve::StagedPackage> PackageStaging::stage_package(std::string_view name, resolve::LocatedPackage located,
                                                             const std::optional<std::string>& commit,
                                                             types::Dialect dialect,
                                                             const config::SkillOverlays& overlays,
                                                             resolve::RenamePairs renames,
                                                             const std::filesystem::path& staging_dir,
                                                             resolve::ResolutionReport& report) const {
  return sync::stage_package(name, std::move(located), commit, dialect, overlays, renames, staging_dir, report);
}

}  // namespace kivo::sync
