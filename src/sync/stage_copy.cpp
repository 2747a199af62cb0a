/*
 * Copies a source tree into a staging folder and rewrites front matter where the dialect or an
 * overlay asks for it. The walk runs on one thread in bytewise name order, makes the folders and
 * queues the files. Workers copy each batch, and then findings, digests and the first failure are
 * taken in queue order, so the outcome does not depend on thread timing. Files with a front matter
 * kind are read whole and perhaps rewritten; the others are copied byte for byte. Staging a single
 * file takes the same rewriting route without the walk.
 */
#include "sync/stage_copy.hpp"

#include "compiler/skills/dialect.hpp"
#include "compiler/skills/document.hpp"
#include "compiler/skills/overlay.hpp"
#include "compiler/skills/staged_name.hpp"
#include "frontmatter/frontmatter.hpp"
#include "hash/sha256.hpp"
#include "hash/stat_index.hpp"
#include "paths/containment.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "platform/process/threads.hpp"
#include "sync/workers.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace kivo::sync {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;

// Under the allocator's mapping threshold, as the tree copy's.
constexpr std::size_t k_stage_buffer_size = 64 * 1024;

using DirIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;
using Components = std::vector<std::string>;

// The destination and every directory above it: copying any of them would
// copy the staged tree into itself.
DirIds destination_and_ancestors(const std::filesystem::path& destination) {
  DirIds ids;
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(destination, ec);
  if (ec) {
    at = destination;
  }
  // Folders are known by device and inode, so another spelling of the path or a link to it still
  // matches. For `/a/b/out` this records `out`, `b`, `a` and the root; a level that does not exist
  // or cannot be read is passed over.
  for (;;) {
    EntryStat entry = platform::fs::stat_entry(at, ec);
    if (!ec && entry.kind == EntryKind::directory) {
      ids.emplace(entry.device, entry.inode);
    }
    std::filesystem::path parent = at.parent_path();
    if (parent.empty() || parent == at) {
      return ids;
    }
    at = std::move(parent);
  }
}

// The named components of a relative path; "." and empty ones dropped.
Components components_of(const std::filesystem::path& path) {
  Components out;
  // Both `./a/b/` and `a/b` give `a`, `b`, so an excluded path matches however it was written. A
  // ".." is kept as it stands.
  for (const std::filesystem::path& part : path) {
    std::string text = part.string();
    if (!text.empty() && text != ".") {
      out.push_back(std::move(text));
    }
  }
  return out;
}

bool starts_with_components(const Components& path, const Components& prefix) {
  // Whole components are compared: `a/b` covers `a/b/c` but not `a/bc`. An empty prefix matches
  // nothing, so excluding "." does not leave out the whole tree.
  return !prefix.empty() && prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// True when `source` is `destination` or lies below it: removing the old
// copy would delete what is to be copied.
bool inside_destination(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::error_code ec;
  // Both paths are resolved through their links before comparing. A destination that does not
  // exist cannot contain the source, so that error means false.
  std::filesystem::path dest = std::filesystem::canonical(destination, ec);
  if (ec) {
    return false;
  }
  std::filesystem::path src = std::filesystem::canonical(source, ec);
  if (ec) {
    return false;
  }
  // The source is inside when every part of the destination was matched: `/s/pkg` contains
  // `/s/pkg/sub`, but not `/s/pkg2`.
  auto [d, s] = std::mismatch(dest.begin(), dest.end(), src.begin(), src.end());
  return d == dest.end();
}

// An overlay changes the front matter only through these fields.
bool overlay_sets_a_field(const config::SkillOverlay& overlay) {
  return overlay.description || overlay.model_invocable || overlay.user_invocable || !overlay.tools.allowed.empty() ||
         !overlay.tools.disallowed.empty();
}

// Gives null for a missing name, a missing overlay and an overlay that sets no field, so the
// caller has one test for all three. The overlay still belongs to the context.
const config::SkillOverlay* skill_overlay(const std::optional<std::string>& name, const StagingContext& ctx) {
  if (!name) {
    return nullptr;
  }
  const config::SkillOverlay* overlay = ctx.overlays.find(*name);
  return overlay != nullptr && overlay_sets_a_field(*overlay) ? overlay : nullptr;
}

// The schema of a kivo-native skill is checked as written; issues are
// reported under the front matter's own name, else the derived one, else
// the name of the file's folder.
void check_native_skill(const frontmatter::Frontmatter& parsed, const std::filesystem::path& source,
                        const std::optional<std::string>& derived_name, Diagnostics& diagnostics) {
  compiler::skills::SkillFieldIssues issues;
  compiler::skills::check_description(parsed, issues);
  compiler::skills::check_canonical_tool_keys(parsed.mapping, issues);
  if (issues.empty()) {
    return;
  }
  std::string name = "unknown";
  const yamlio::Value* declared = parsed.mapping.find("name");
  // A declared name that is not a string counts as absent and falls through to the derived one.
  if (const std::string* text = declared != nullptr ? declared->untagged().as_string() : nullptr) {
    name = *text;
  } else if (derived_name) {
    name = *derived_name;
  } else if (std::string folder = platform::fs::parent_or_current(source).filename().string(); !folder.empty()) {
    name = std::move(folder);
  }
  compiler::skills::emit_schema_diagnostics(diagnostics, name, issues);
}

// Declared early because the walk below calls it. Findings go to the list passed in, not to the
// context's, so that workers do not write to a shared list.
Result<void> stage_file_telling(const std::filesystem::path& source, const std::filesystem::path& destination,
                                types::ItemKind kind, const StagingContext& ctx, StagedFileDigests* digests,
                                Diagnostics& diagnostics);

// The staged file's digest, for the later steps of this command that hash
// the staged copy, up to the install of the store from it.
void note_staged(const std::filesystem::path& destination, const EntryStat& written, const hash::Digest& digest) {
  // Without a current index there is nothing to do. The stamp comes from the stat the write itself
  // returned, not from a later look at the file.
  if (hash::StatIndex* index = hash::current_stat_index()) {
    index->note_written(destination, hash::stamp_of(written), digest, hash::StatIndex::WrittenBy::staging);
  }
}

// Walks one tree. The queue, the bounds and the context's diagnostics are changed only by the
// walking thread; a worker changes only the queue entry it was given.
class StagingWalk {
 public:
  StagingWalk(const StagingContext& ctx, platform::fs::TreeBounds bounds)
      : m_ctx(ctx),
        m_bounds(std::move(bounds)),
        m_left_out(destination_and_ancestors(ctx.destination_root)) {
    for (const std::filesystem::path& excluded : ctx.excluded) {
      m_excluded.push_back(components_of(excluded));
    }
  }

  Result<void> run() {
    std::error_code ec;
    // This stat follows links, so a source root that is itself a link to a folder is accepted,
    // unlike links below it, which must pass the bounds.
    EntryStat top = platform::fs::stat_entry(m_ctx.source_root, ec);
    if (ec || top.kind != EntryKind::directory) {
      return error::io_error(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
    // The root is entered like any other folder, so that a link leading back to it is recognized
    // as a loop.
    m_bounds.enter(top);
    Components rel;
    Result<void> walked = walk_dir(m_ctx.source_root, m_ctx.destination_root, rel);
    // What was met before a failure is staged, as in a walk that copies
    // each file as it meets it.
    KIVO_TRY_VOID(stage_queued());
    return walked;
  }

 private:
  Result<void> walk_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                        Components& rel) {
    Result<std::vector<std::string>> listed = platform::fs::list_dir(source);
    if (!listed) {
      return error::generic_io(std::move(listed).error());
    }
    std::vector<std::string> names = std::move(listed).value();
    // Bytewise: std::string compares its characters as unsigned.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The entry is still staged; only the tree digests are marked as incomplete.
      if (m_ctx.digests != nullptr && platform::fs::has_line_break(name)) {
        m_ctx.digests->complete = false;
      }
      // One path vector serves the whole walk. The name is taken off before a failure is passed
      // on, so the vector again names the folder being listed. An excluded folder is not entered
      // at all.
      rel.push_back(name);
      Result<void> done = excluded(rel) ? Result<void>{} : stage_entry(source / name, destination / name, rel);
      rel.pop_back();
      KIVO_TRY_VOID(std::move(done));
    }
    return {};
  }

  bool excluded(const Components& rel) const {
    return std::any_of(m_excluded.begin(), m_excluded.end(),
                       [&](const Components& prefix) { return starts_with_components(rel, prefix); });
  }

  Result<void> stage_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Components& rel) {
    std::error_code ec;
    // Looks at the entry itself, so that a link is seen as one. A link that stays inside is then
    // staged as a copy of what it leads to, under the link's own name.
    EntryStat entry = platform::fs::lstat_entry(source, ec);
    if (ec || entry.kind == EntryKind::missing) {
      return error::io_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    bool via_link = entry.kind == EntryKind::link;
    if (via_link && m_ctx.digests != nullptr) {
      m_ctx.digests->complete = false;
    }
    if (via_link) {
      platform::fs::TreeBounds::Followed followed = m_bounds.follow(source);
      if (followed.where != platform::fs::TreeBounds::Where::inside) {
        skip_link(rel);
        return {};
      }
      entry = platform::fs::stat_entry(followed.target, ec);
      // A link without a target is only warned about, while a listed entry that is gone fails the
      // staging above.
      if (ec || entry.kind == EntryKind::missing) {
        skip_link(rel);
        return {};
      }
    }
    switch (entry.kind) {
      case EntryKind::directory:
        return stage_dir(source, destination, rel, entry, via_link);
      case EntryKind::regular:
        return stage_regular(source, destination, rel);
      // What is neither a folder nor a regular file fails the walk, also when a link led to it.
      default:
        return platform::fs::unsupported_entry("I/O operation", source);
    }
  }

  Result<void> stage_regular(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const Components& rel) {
    // The walk made the folder before listing it.
    Queued file;
    file.source = source;
    file.destination = destination;
    if (m_ctx.digests != nullptr) {
      file.rel = joined(rel);
    }
    // Decided by the name in the tree, so for a link its own name counts and not its target's.
    file.kind = front_matter_kind(rel.back());
    // The number of findings so far marks the place where this file's own are inserted once it has
    // been staged.
    file.told = m_ctx.diagnostics.size();
    m_queue.push_back(std::move(file));
    // Only files count towards a batch; folder entries come on top.
    if (++m_queued_files >= k_batch_files) {
      return stage_queued();
    }
    return {};
  }

  // A file met by the walk and not yet staged, or a folder's place among
  // them in the tree digests.
  struct Queued {
    std::filesystem::path source;  // none for a folder
    std::filesystem::path destination;
    std::string rel;  // as the tree digests name it, when they are taken
    // Unset for a file that is copied byte for byte without being parsed.
    std::optional<types::ItemKind> kind;
    std::size_t told = 0;  // where its findings go among the walk's
    Diagnostics findings;
    StagedFileDigests digests;
    Result<void> result;

    bool is_file() const { return !source.empty(); }
  };

  // Copies are independent: the files met so far are staged on the
  // workers, then their findings and digests taken in walk order. A
  // failed file ends the walk there: the findings met after it go too.
  Result<void> stage_queued() {
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
      if (m_queue[i].is_file()) {
        files.push_back(i);
      }
    }
    if (!files.empty()) {
      constexpr std::size_t k_files_per_worker = 64;
      constexpr std::size_t k_most_workers = 8;
      // Asks for one worker per 64 files, from 1 to 8: 30 files give 0, raised to 1; 200 give 3; a
      // full batch of 1024 gives 16, cut to 8.
      const std::size_t workers = platform::process::thread_count(
          std::clamp<std::size_t>(files.size() / k_files_per_worker, 1, k_most_workers));
      // The counter hands each index to exactly one worker, so the entries need no lock.
      std::atomic<std::size_t> next{0};
      run_on_workers(workers, workers, [&](std::size_t) {
        // The buffer and the hash stream belong to one worker and are reused for all the files it
        // takes.
        std::vector<char> buffer(k_stage_buffer_size);
        std::optional<hash::Sha256Stream> stream;
        for (std::size_t n = next++; n < files.size(); n = next++) {
          Queued& file = m_queue[files[n]];
          // A failure does not stop the other workers; which one counts is settled below in queue
          // order.
          file.result = stage_one(file, buffer, stream);
        }
      });
    }
    Result<void> outcome;
    std::size_t added = 0;
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
      Queued& entry = m_queue[i];
      if (!entry.is_file()) {
        if (m_ctx.digests != nullptr) {
          m_ctx.digests->source.folder(entry.rel);
          m_ctx.digests->staged.folder(entry.rel);
        }
        continue;
      }
      // `told` was counted before this batch's findings were inserted, so `added` shifts it. If
      // two files both have `told` 2 and the first brings one finding, that goes to 2 and the
      // second file's start at 3.
      const auto at = static_cast<std::ptrdiff_t>(entry.told + added);
      m_ctx.diagnostics.insert(m_ctx.diagnostics.begin() + at, std::make_move_iterator(entry.findings.begin()),
                               std::make_move_iterator(entry.findings.end()));
      added += entry.findings.size();
      if (!entry.result) {
        // The failed file's own findings lie before this position and stay; the walk's later
        // warnings go.
        m_ctx.diagnostics.erase(m_ctx.diagnostics.begin() + static_cast<std::ptrdiff_t>(entry.told + added),
                                m_ctx.diagnostics.end());
        outcome = std::move(entry.result);
        // Must run before the queue is cleared, since it reads the destinations from it.
        undo_after(i);
        break;
      }
      if (m_ctx.digests != nullptr) {
        // Added here rather than by the workers, so that the tree digests get files and folders in
        // walk order.
        m_ctx.digests->source.file(entry.rel, entry.digests.source);
        m_ctx.digests->staged.file(entry.rel, entry.digests.staged);
      }
    }
    m_queue.clear();
    m_queued_files = 0;
    return outcome;
  }

  // Takes away what the walk wrote after the entry at `failed`: the first
  // failure ends the walk, and a later file staged beside it is gone as
  // though never reached. Last first: a folder's files lie after it.
  void undo_after(std::size_t failed) {
    // With five entries and a failure at 2, this removes 4 and then 3. The failed entry's own
    // destination is not touched.
    for (std::size_t i = m_queue.size(); i-- > failed + 1;) {
      // The result is dropped because the staging failure is the one to be reported.
      std::ignore = platform::fs::remove_path(m_queue[i].destination);
    }
  }

  // Stages one queued file, on any thread: what it finds goes to its own
  // list.
  Result<void> stage_one(Queued& file, std::vector<char>& buffer, std::optional<hash::Sha256Stream>& stream) const {
    if (file.kind) {
      return stage_file_telling(file.source, file.destination, *file.kind, m_ctx,
                                m_ctx.digests != nullptr ? &file.digests : nullptr, file.findings);
    }
    if (m_ctx.digests == nullptr) {
      Result<void> copied = platform::fs::copy_file_bytes(file.source, file.destination, buffer);
      return copied ? copied : error::generic_io(std::move(copied).error());
    }
    // Started at the first file that needs it, so a worker handling only front matter files never
    // starts one.
    if (!stream) {
      KIVO_TRY(stream, hash::Sha256Stream::start());
    }
    Result<EntryStat> copied = platform::fs::copy_file_bytes(file.source, file.destination, buffer,
                                                             [&](std::string_view piece) { stream->update(piece); });
    // Finished even when the copy failed, because the same stream serves the worker's next file
    // and must not carry over part of this one.
    hash::Digest digest = stream->finish();
    if (!copied) {
      return error::generic_io(std::move(copied).error());
    }
    note_staged(file.destination, *copied, digest);
    // Copied byte for byte: the same digest on both sides.
    file.digests.source = digest;
    file.digests.staged = digest;
    return {};
  }

  // The relative path as the tree digest names it: the names as they are.
  static std::string joined(const Components& rel) {
    std::string out;
    // The components `docs` and `a.md` give `docs/a.md`.
    for (const std::string& part : rel) {
      if (!out.empty()) {
        out.push_back('/');
      }
      out.append(part);
    }
    return out;
  }

  Result<void> stage_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                         Components& rel, const EntryStat& entry, bool via_link) {
    // Reached when the staging folder lies inside the source, or a link leads to one of its
    // parents. The folder is left out without a warning, but the digests no longer cover the whole
    // tree.
    if (m_left_out.count({entry.device, entry.inode}) != 0) {
      if (m_ctx.digests != nullptr) {
        m_ctx.digests->complete = false;
      }
      return {};
    }
    if (!m_bounds.enter(entry)) {
      // A link back into a folder being copied: following it would not end.
      if (via_link) {
        skip_link(rel);
        return {};
      }
      return platform::fs::unsupported_entry("I/O operation", source);
    }
    Result<void> done = platform::fs::create_dirs(destination, "create directory");
    if (done) {
      Queued folder;
      folder.destination = destination;
      if (m_ctx.digests != nullptr) {
        folder.rel = joined(rel);
      }
      // Queued after it was made and before its contents: the digests see a folder ahead of its
      // files, and undoing from the back removes the files first. An empty folder is recorded as
      // well.
      m_queue.push_back(std::move(folder));
    }
    if (done) {
      done = walk_dir(source, destination, rel);
    } else {
      done = error::generic_io(std::move(done).error());
    }
    // Also reached when the walk below failed, so that each successful enter has its leave.
    m_bounds.leave(entry);
    return done;
  }

  void skip_link(const Components& rel) {
    std::string shown;
    for (const std::string& part : rel) {
      // This form of the path is for the message only; the digests use the one from `joined`.
      shown = platform::fs::join_rel(shown, part);
    }
    diagnostic::push_warning(
        m_ctx.diagnostics, "staged-link-skipped",
        fmt::format("skipped link `{}` of `{}`: it leads outside the package or is broken", shown, m_ctx.label));
  }

  // Held by reference, so the context must outlive the walk.
  const StagingContext& m_ctx;
  platform::fs::TreeBounds m_bounds;
  // Filled when the walk is built, so a destination made only later would not be recognized.
  DirIds m_left_out;
  std::vector<Components> m_excluded;
  // Bounds what the queue holds in a large package.
  static constexpr std::size_t k_batch_files = 1024;
  std::vector<Queued> m_queue;
  std::size_t m_queued_files = 0;
};

}  // namespace

// The two fixed names are tested before the extension, and case matters: `SKILL.md` is a skill,
// but `skill.md` an agent. Only the last dot counts, and a name that starts with its only dot,
// such as `.md`, has no kind.
std::optional<types::ItemKind> front_matter_kind(std::string_view file_name) {
  if (file_name == "SKILL.md") {
    return types::ItemKind::Skill;
  }
  if (file_name == "BOOTSTRAP.md") {
    return types::ItemKind::BootstrapDoc;
  }
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  std::string_view extension = file_name.substr(dot + 1);
  if (extension == "mdc") {
    return types::ItemKind::Skill;
  }
  if (extension == "md") {
    return types::ItemKind::Agent;
  }
  return std::nullopt;
}

Result<void> refuse_staging_escape(const std::filesystem::path& staging_dir, const std::filesystem::path& staged,
                                   std::string_view label) {
  if (std::optional<paths::Escape> escape = paths::find_escape(staging_dir.parent_path(), staging_dir, staged)) {
    return AppError::Source{std::string(label), escape->message(fmt::format("staged copy `{}`", staged.string()))};
  }
  return {};
}

Result<void> replace_staged_dir(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // Has to come before the removal, which would otherwise delete the source.
  if (inside_destination(source, destination)) {
    return AppError::Internal{fmt::format("staging source `{}` lies inside the staged copy `{}` it would replace",
                                          source.string(), destination.string())};
  }
  if (Result<void> removed = platform::fs::remove_path(destination); !removed) {
    return error::generic_io(std::move(removed).error());
  }
  if (Result<void> created = platform::fs::create_dirs(destination, "create directory"); !created) {
    return error::generic_io(std::move(created).error());
  }
  return {};
}

Result<void> stage_copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                             types::Dialect dialect, const config::SkillOverlays& overlays,
                             resolve::RenamePairs renames, std::string_view package_name, Diagnostics& diagnostics,
                             StagedDigests* digests) {
  KIVO_TRY_VOID(replace_staged_dir(source, destination));
  // Nothing reads the checkout's repository, and copying it costs time.
  const std::filesystem::path git_dir = ".git";
  // The exclusion is relative to the source root, so only a `.git` at the top is left out, not
  // `sub/.git`. The context points at the local `git_dir` and must not outlive this call. The
  // package name serves both as the fallback skill name and as the label in warnings.
  StagingContext ctx{source,   destination,   dialect, overlays, renames, std::string(package_name),
                     {&git_dir, 1}, package_name, diagnostics, digests};
  return stage_traverse(ctx);
}

// Makes only the folders below the destination root; the root itself has to exist, as
// `replace_staged_dir` leaves it.
Result<void> stage_traverse(const StagingContext& ctx) {
  Result<platform::fs::TreeBounds> bounds = platform::fs::TreeBounds::of(ctx.source_root);
  if (!bounds) {
    return error::generic_io(std::move(bounds).error());
  }
  StagingWalk walk(ctx, std::move(bounds).value());
  return walk.run();
}

// Makes the parent folder first; `stage_file_into` relies on it being there.
Result<void> stage_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                        types::ItemKind kind, const StagingContext& ctx, StagedFileDigests* digests) {
  if (Result<void> created = platform::fs::create_dirs(platform::fs::parent_or_current(destination),
                                                       "create directory");
      !created) {
    return error::generic_io(std::move(created).error());
  }
  return stage_file_into(source, destination, kind, ctx, digests);
}

Result<void> stage_file_into(const std::filesystem::path& source, const std::filesystem::path& destination,
                             types::ItemKind kind, const StagingContext& ctx, StagedFileDigests* digests) {
  return stage_file_telling(source, destination, kind, ctx, digests, ctx.diagnostics);
}

namespace {

// Reads the file whole, works out the new front matter in memory and writes once at the end, so a
// failure in reading, decoding or rendering leaves the destination unwritten.
Result<void> stage_file_telling(const std::filesystem::path& source, const std::filesystem::path& destination,
                                types::ItemKind kind, const StagingContext& ctx, StagedFileDigests* digests,
                                Diagnostics& diagnostics) {
  std::optional<std::string> skill_name;
  // Other kinds get no name, and so no overlay.
  if (kind == types::ItemKind::Skill) {
    skill_name = compiler::skills::skill_name_for_path(source, ctx.source_root, ctx.renames, ctx.fallback_name);
  }
  const config::SkillOverlay* overlay = skill_overlay(skill_name, ctx);
  Result<platform::fs::OpenedFile> opened = platform::fs::open_regular(source);
  if (!opened) {
    return error::generic_io(std::move(opened).error());
  }
  Result<std::string> read = platform::fs::read_capped(*opened, source);
  if (!read) {
    return error::generic_io(std::move(read).error());
  }
  const std::string& text = *read;
  if (!text::is_valid_utf8(text)) {
    return error::io_error(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  std::string staged;
  bool changed = false;
  // Front matter that does not parse is no failure here: `changed` stays false and the text is
  // staged as read, without the overlay.
  if (Result<frontmatter::Frontmatter, frontmatter::FrontmatterError> parsed = frontmatter::parse(text)) {
    if (kind == types::ItemKind::Skill && ctx.dialect == types::Dialect::KivoNative) {
      check_native_skill(*parsed, source, skill_name, diagnostics);
    }
    compiler::skills::NormalizedFrontmatter normalized =
        compiler::skills::normalize_dialect_frontmatter(*parsed, ctx.dialect, kind);
    changed = normalized.changed;
    // Applied after the dialect's normalization, so it works on the normalized fields. Either step
    // alone is enough to have the file rendered again.
    if (overlay != nullptr) {
      compiler::skills::OverlaidFrontmatter overlaid =
          compiler::skills::apply_overlay(normalized.frontmatter, *overlay);
      changed = changed || overlaid.changed;
      normalized.frontmatter = std::move(overlaid.frontmatter);
    }
    // An unchanged file is not rendered, so it keeps its exact bytes.
    if (changed) {
      // What the reader took always writes back; an overlay's text from the
      // configuration may not.
      auto rendered = frontmatter::render(normalized.frontmatter);
      if (!rendered) {
        return error::invalid_config(fmt::format("cannot write the front matter of {}: {}", source.string(),
                                                 rendered.error().message));
      }
      staged = std::move(*rendered);
    }
  }
  Result<EntryStat> written = platform::fs::write_file_bytes(destination, changed ? staged : text, opened->mode);
  if (!written) {
    return error::generic_io(std::move(written).error());
  }
  if (digests != nullptr) {
    // Hashes the text already in memory, so the source digest describes what was really staged
    // even if the file changes meanwhile.
    KIVO_TRY(digests->source, hash::sha256_digest(text));
    if (changed) {
      KIVO_TRY(digests->staged, hash::sha256_digest(staged));
    } else {
      digests->staged = digests->source;
    }
    // Noted only when digests were asked for, since otherwise none was computed.
    note_staged(destination, *written, digests->staged);
  }
  return {};
}

}  // namespace
}  // namespace kivo::sync
