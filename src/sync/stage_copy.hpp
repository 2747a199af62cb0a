#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/overlay.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "hash/tree_digest.hpp"
#include "resolve/package_stager.hpp"
#include "types/item_kind.hpp"

// Copying package and local content into the staging folder. Markdown front
// matter written in a package's dialect is rewritten into canonical keys and
// skill overlays are laid over it; every file that needs no change is
// copied byte for byte, so staged checksums stay stable.
namespace kivo::sync {

// What a staging walk read and wrote, as `hash::tree_digest` takes them of
// the source tree and of the staged copy. `complete` is false when the walk
// met what that digest does not follow (a link, a left-out folder, a name
// with a line break): the digests then say nothing.
struct StagedDigests {
  hash::TreeDigest source;
  hash::TreeDigest staged;
  bool complete = true;
};

// What a staging walk hands down to every file.
struct StagingContext {
  std::filesystem::path source_root;
  std::filesystem::path destination_root;
  types::Dialect dialect = types::Dialect::KivoNative;
  const config::SkillOverlays& overlays;
  resolve::RenamePairs renames;
  // The name of a skill at the source root itself.
  std::optional<std::string> fallback_name;
  // Relative paths left out with everything below them, matched component
  // by component from the source root.
  std::span<const std::filesystem::path> excluded;
  // Names the package or item in warnings.
  std::string_view label;
  Diagnostics& diagnostics;
  // Filled as the walk goes, when given.
  StagedDigests* digests = nullptr;
};

// How a file met in a walk is staged, by its exact, case-sensitive name:
// "SKILL.md" and ".mdc" files as skills, "BOOTSTRAP.md" as a bootstrap
// document, other ".md" files as agents; none for a plain copy.
std::optional<types::ItemKind> front_matter_kind(std::string_view file_name);

// Removes `destination` with everything in it and creates it empty, with
// its missing parents. Errors: the generic I/O error; a `source` at or
// below `destination` (a staged copy staged again) is `AppError::Internal`,
// and nothing is removed.
Result<void> replace_staged_dir(const std::filesystem::path& source, const std::filesystem::path& destination);

// Refuses, with `AppError::Source` naming `label`, a staged copy at `staged`
// below `staging_dir` that `paths::find_escape` finds leading out of the
// staging folder, or the staging folder out of the store that holds it.
Result<void> refuse_staging_escape(const std::filesystem::path& staging_dir, const std::filesystem::path& staged,
                                   std::string_view label);

// Replaces `destination` with a staged copy of the package tree at
// `source`: the old copy is removed first, so files gone upstream are gone
// here too. The root's `.git` is left out. `package_name` is the fallback
// name of a skill at the root and names the package in warnings.
// Errors: those of `stage_traverse`; a `source` at or below `destination`
// (a staged copy staged again) is `AppError::Internal`, and nothing is
// removed.
// `digests`, when given, is filled as `StagingContext::digests` is.
Result<void> stage_copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                             types::Dialect dialect, const config::SkillOverlays& overlays,
                             resolve::RenamePairs renames, std::string_view package_name, Diagnostics& diagnostics,
                             StagedDigests* digests = nullptr);

// Copies the tree at `ctx.source_root` into the existing directory
// `ctx.destination_root`, entries in the byte order of their names. Left
// out: the excluded paths, and any directory holding the destination (a
// tree enclosing the staging folder would copy into itself). A link is
// staged as what it points to when that lies inside the source root, a
// directory link as a real directory; one that leads out, nowhere, or into
// a folder being copied is skipped with the warning `staged-link-skipped`.
// The first error ends the walk (what was copied stays): the generic I/O
// error of a listing, creation, read or copy, and an unsupported entry for
// a FIFO, socket or device node.
Result<void> stage_traverse(const StagingContext& ctx);

// Stages one file through its front matter as `kind`. A kivo-native skill's
// front matter is checked first (a missing description, non-canonical tool
// keys): its issues become `skill-schema-*` diagnostics. A front matter that
// does not parse, or that neither the dialect rewrite nor the skill's
// overlay changes, is copied byte for byte; otherwise it is rendered anew
// over the unchanged body. The permission bits are kept. Errors: the
// generic I/O error, also for a file that is not UTF-8 or is larger than
// a document may be.
// `digests`, when given, receives the digests of the bytes read and written.
struct StagedFileDigests {
  hash::Digest source{};
  hash::Digest staged{};
};
Result<void> stage_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                        types::ItemKind kind, const StagingContext& ctx, StagedFileDigests* digests = nullptr);
// The same into a folder that exists.
Result<void> stage_file_into(const std::filesystem::path& source, const std::filesystem::path& destination,
                             types::ItemKind kind, const StagingContext& ctx, StagedFileDigests* digests = nullptr);

}  // namespace kivo::sync
