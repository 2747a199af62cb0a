#include "sync/stage_copy.hpp"

#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace kivo::sync {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;

constexpr std::size_t k_copy_buffer_size = 128 * 1024;

using DirIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// The destination and every directory above it: copying any of them would
// copy the staged tree into itself.
DirIds destination_and_ancestors(const std::filesystem::path& destination) {
  DirIds ids;
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(destination, ec);
  if (ec) {
    at = destination;
  }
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

class StagingWalk {
 public:
  StagingWalk(platform::fs::TreeBounds bounds, DirIds left_out, std::string_view package_name,
              Diagnostics& diagnostics)
      : m_bounds(std::move(bounds)),
        m_left_out(std::move(left_out)),
        m_package(package_name),
        m_diagnostics(diagnostics),
        m_buffer(k_copy_buffer_size) {}

  Result<void> copy_root(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code ec;
    EntryStat top = platform::fs::stat_entry(source, ec);
    if (ec || top.kind != EntryKind::directory) {
      return error::io_error(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
    m_bounds.enter(top);
    return copy_dir(source, destination, "");
  }

 private:
  Result<void> copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::string& rel) {
    Result<std::vector<std::string>> listed = platform::fs::list_dir(source);
    if (!listed) {
      return error::generic_io(std::move(listed).error());
    }
    std::vector<std::string> names = std::move(listed).value();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Nothing reads the checkout's repository, and it costs time.
      if (rel.empty() && name == ".git") {
        continue;
      }
      KIVO_TRY_VOID(copy_entry(source / name, destination / name, platform::fs::join_rel(rel, name)));
    }
    return {};
  }

  Result<void> copy_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::string& rel) {
    std::error_code ec;
    EntryStat entry = platform::fs::lstat_entry(source, ec);
    if (ec || entry.kind == EntryKind::missing) {
      return error::io_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    bool via_link = entry.kind == EntryKind::link;
    if (via_link) {
      platform::fs::TreeBounds::Followed followed = m_bounds.follow(source);
      if (followed.where != platform::fs::TreeBounds::Where::inside) {
        skip_link(rel);
        return {};
      }
      entry = platform::fs::stat_entry(followed.target, ec);
      if (ec || entry.kind == EntryKind::missing) {
        skip_link(rel);
        return {};
      }
    }
    switch (entry.kind) {
      case EntryKind::directory: {
        if (m_left_out.count({entry.device, entry.inode}) != 0) {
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
          done = copy_dir(source, destination, rel);
        } else {
          done = error::generic_io(std::move(done).error());
        }
        m_bounds.leave(entry);
        return done;
      }
      case EntryKind::regular: {
        Result<void> copied = platform::fs::copy_file_bytes(source, destination, m_buffer);
        if (!copied) {
          return error::generic_io(std::move(copied).error());
        }
        return {};
      }
      default:
        return platform::fs::unsupported_entry("I/O operation", source);
    }
  }

  void skip_link(const std::string& rel) {
    diagnostic::push_warning(
        m_diagnostics, "staged-link-skipped",
        fmt::format("skipped link `{}` of `{}`: it leads outside the package or is broken", rel, m_package));
  }

  platform::fs::TreeBounds m_bounds;
  DirIds m_left_out;
  std::string m_package;
  Diagnostics& m_diagnostics;
  std::vector<char> m_buffer;
};

// True when `source` is `destination` or lies below it: removing the old
// copy would delete what is to be copied.
bool inside_destination(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::error_code ec;
  std::filesystem::path dest = std::filesystem::canonical(destination, ec);
  if (ec) {
    return false;
  }
  std::filesystem::path src = std::filesystem::canonical(source, ec);
  if (ec) {
    return false;
  }
  auto [d, s] = std::mismatch(dest.begin(), dest.end(), src.begin(), src.end());
  return d == dest.end();
}

}  // namespace

// The dialect, the overlays and the renames are for the rewrite of agent
// and skill files, which this copy does not do: files are copied as they are.
Result<void> stage_copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                             types::Dialect /*dialect*/, const config::SkillOverlays& /*overlays*/,
                             resolve::RenamePairs /*renames*/, std::string_view package_name,
                             Diagnostics& diagnostics) {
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
  Result<platform::fs::TreeBounds> bounds = platform::fs::TreeBounds::of(source);
  if (!bounds) {
    return error::generic_io(std::move(bounds).error());
  }
  StagingWalk walk(std::move(bounds).value(), destination_and_ancestors(destination), package_name, diagnostics);
  return walk.copy_root(source, destination);
}

}  // namespace kivo::sync
