/*
 * Copies trees and single files, and compares files by content. A tree copy settles the
 * exclusions, then TreeCopy walks the source, with TreeBounds deciding which links and directories
 * may be entered. Each regular file is streamed through one shared buffer into a new file, which
 * gets its final mode last. A CopyWatch, when given, follows each file on the way. copy_file
 * stands apart: it reads the whole source and replaces its destination atomically.
 */
#include "platform/fs/copy.hpp"

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/flush_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kivo::platform::fs {
namespace {

constexpr const char* k_copy = "copy directory";
// Under the allocator's mapping threshold: a mapped buffer is unmapped
// when its copy ends, which stops every core running one of this process's
// threads, once per tree copied.
constexpr std::size_t k_buffer_size = 64 * 1024;

class TreeCopy {
 public:
  TreeCopy(TreeBounds bounds, std::span<const std::string_view> excluded, const CopyWatch* watch)
      : m_bounds(std::move(bounds)), m_excluded(excluded), m_buffer(k_buffer_size), m_watch(watch) {}

  Result<void> start(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code ec;
    EntryStat top = stat_entry(source, ec);
    if (ec) {
      return error::io_error("read metadata", source, ec);
    }
    // The top directory is entered before the walk, so a link leading back to it meets a directory
    // already entered instead of recursing without end.
    m_bounds.enter(top);
    return copy_dir(source, destination, true);
  }

 private:
  // Names directly under the root are the only ones exclusions can match.
  bool excluded(std::string_view first_component) const {
    return std::find(m_excluded.begin(), m_excluded.end(), first_component) != m_excluded.end();
  }

  Result<void> copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination, bool top) {
    KIVO_TRY(std::vector<std::string> names, list_dir(source));
    for (const std::string& name : names) {
      // Exclusions come before the line break check, so an excluded name may hold one. Elsewhere
      // such a name ends the whole copy rather than being skipped.
      if (top && excluded(name)) {
        continue;
      }
      if (has_line_break(name)) {
        return unsupported_entry(k_copy, source / name);
      }
      KIVO_TRY_VOID(copy_entry(source / name, destination / name));
    }
    return {};
  }

  Result<void> copy_entry(const std::filesystem::path& source, const std::filesystem::path& destination) {
    KIVO_TRY(EntryStat entry, lstat_listed(source));
    std::error_code ec;
    if (entry.kind == EntryKind::link) {
      // Links are not recreated: the copy holds what they lead to. With `a` linking to `b.txt` in
      // the same tree, the destination gets two separate regular files.
      TreeBounds::Followed followed = m_bounds.follow(source);
      if (followed.where == TreeBounds::Where::broken) {
        return AppError::Io{k_copy, source, followed.error, "broken symlink in source tree: " + source.string()};
      }
      if (followed.where == TreeBounds::Where::outside) {
        return unsupported_entry(k_copy, source);
      }
      // From here `entry` describes the link's target, so the switch below treats it as a plain
      // file or directory, while the destination keeps the link's name.
      entry = stat_entry(followed.target, ec);
      if (ec || entry.kind == EntryKind::missing) {
        return AppError::Io{k_copy, source, ec, "broken symlink in source tree: " + source.string()};
      }
    }
    switch (entry.kind) {
      case EntryKind::directory: {
        if (!m_bounds.enter(entry)) {
          return unsupported_entry(k_copy, source);
        }
        // The result is held rather than returned at once, so that the directory is left again on
        // failure as well, keeping enter and leave paired.
        Result<void> done = create_dirs(destination, "create directory");
        if (done) {
          done = copy_dir(source, destination, false);
        }
        m_bounds.leave(entry);
        return done;
      }
      case EntryKind::regular: {
        if (m_watch == nullptr) {
          return copy_file_bytes(source, destination, m_buffer);
        }
        return copy_file_bytes(source, destination, m_buffer, *m_watch);
      }
      default:
        return unsupported_entry(k_copy, source);
    }
  }

  TreeBounds m_bounds;
  std::span<const std::string_view> m_excluded;
  std::vector<char> m_buffer;
  const CopyWatch* m_watch;
};

}  // namespace

namespace {

// The last step of a file written afresh: its mode, its metadata taken
// through its descriptor (whatever stands at its path by now, this is the
// file written), and its file system noted for the open flush batch.
Result<EntryStat> complete(const FileHandle& out, std::uint32_t mode, const std::filesystem::path& destination) {
  // fchmod is not filtered by the umask, so the permission bits come out exactly. The mask drops
  // the special bits: 04755 becomes 0755.
  if (::fchmod(out.get(), static_cast<mode_t>(mode & 0777)) != 0) {
    return error::io_error("set file mode", destination, error::last_os_error());
  }
  std::error_code ec;
  // Taken after fchmod, which changes the file's ctime: metadata read before it would already be
  // out of date.
  EntryStat written = fstat_entry(out.get(), ec);
  if (ec) {
    return error::io_error("read metadata", destination, ec);
  }
  FlushBatch::note(out.get(), written.device);
  return written;
}

Result<EntryStat> copy_into(const std::filesystem::path& source, const std::filesystem::path& destination,
                            std::vector<char>& buffer, const std::function<void(std::string_view)>& copied,
                            const OpenedFile& in, const FileHandle& out) {
  for (;;) {
    // A read of zero bytes means the end, which is why the buffer must not be empty: the copy
    // would stop at once and look complete. With 64 KiB, a 100000-byte file comes in pieces of at
    // most 65536 bytes.
    KIVO_TRY(std::size_t n, read_some(in.handle, buffer.data(), buffer.size(), source));
    if (n == 0) {
      break;
    }
    std::string_view piece(buffer.data(), n);
    KIVO_TRY_VOID(write_all(out, piece, destination));
    // The piece is handed on only after it was written in full, and the view is good only during
    // the call, since the next read overwrites the buffer.
    if (copied) {
      copied(piece);
    }
  }
  return complete(out, in.mode, destination);
}

}  // namespace

Result<void> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination,
                             std::vector<char>& buffer) {
  KIVO_TRY(OpenedFile in, open_regular(source));
  // The source is opened first, so one that cannot be opened leaves no new file behind. Mode 0600
  // keeps the content to its owner until the last step sets the real mode.
  KIVO_TRY(FileHandle out, create_for_writing(destination, 0600));
  KIVO_TRY_VOID(copy_into(source, destination, buffer, {}, in, out));
  return {};
}

Result<EntryStat> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  std::vector<char>& buffer, const std::function<void(std::string_view)>& copied) {
  KIVO_TRY(OpenedFile in, open_regular(source));
  KIVO_TRY(FileHandle out, create_for_writing(destination, 0600));
  return copy_into(source, destination, buffer, copied, in, out);
}

namespace {

// ctime is compared beside mtime because a program can set mtime back after a write, but that
// itself moves ctime.
bool same_state(const EntryStat& a, const EntryStat& b) {
  return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns && a.mode == b.mode;
}

}  // namespace

Result<void> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination,
                             std::vector<char>& buffer, const CopyWatch& watch) {
  KIVO_TRY(OpenedFile in, open_regular(source));
  // Without a `source` callback the file counts as unknown and its pieces are handed on.
  const bool known = watch.source && watch.source(source, in.stat);
  KIVO_TRY(FileHandle out, create_for_writing(destination, 0600));
  // For a known file an empty function goes in place of `watch.piece`, so the bytes are copied but
  // not reported.
  KIVO_TRY(EntryStat written,
           copy_into(source, destination, buffer, known ? std::function<void(std::string_view)>() : watch.piece, in,
                     out));
  if (watch.written) {
    // Read to its end with the metadata it was opened with: the bytes read
    // are the ones it held when opened.
    std::error_code ec;
    // Asked of the open handle, not the path, so another file renamed to that path is not mistaken
    // for this one. If bytes were appended meanwhile, the size differs and false is reported. A
    // failed fstat also reports false, and the copy still succeeds.
    EntryStat after = fstat_entry(in.handle.get(), ec);
    watch.written(destination, written, !ec && same_state(after, in.stat));
  }
  return {};
}

Result<EntryStat> write_file_bytes(const std::filesystem::path& destination, std::string_view bytes,
                                   std::uint32_t mode) {
  KIVO_TRY(FileHandle out, create_for_writing(destination, 0600));
  KIVO_TRY_VOID(write_all(out, bytes, destination));
  return complete(out, mode, destination);
}

Result<void> copy_dir_entries(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const std::filesystem::path& root, std::span<const std::string_view> excluded,
                              const CopyWatch* watch) {
  KIVO_TRY(TreeBounds bounds, TreeBounds::of(source));
  // Worked out from the path text alone. With root `/r` and source `/r/skills/x` this is
  // `skills/x`, whose first component is `skills`. Source and root being the same gives ".".
  std::filesystem::path below = source.lexically_relative(root);
  bool at_root = below.empty() || below == ".";
  if (!at_root) {
    // A folder under the root: its entries all share its first component,
    // which alone decides.
    if (std::find(excluded.begin(), excluded.end(), below.begin()->string()) != excluded.end()) {
      // An excluded source counts as success with nothing copied.
      return {};
    }
    // Below the root the names no longer matter, so a nested entry that shares an excluded name is
    // copied.
    excluded = {};
  }
  TreeCopy copy(std::move(bounds), excluded, watch);
  return copy.start(source, destination);
}

Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // copy_dir_entries expects its destination to exist, so it is made first.
  KIVO_TRY_VOID(create_dirs(destination, "create directory"));
  return copy_dir_entries(source, destination, source, {});
}

Result<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  KIVO_TRY(OpenedFile file, open_regular(source));
  KIVO_TRY(std::string bytes, read_all(file, source));
  // Passing the mode keeps atomic_write from taking over that of the file being replaced.
  return kivo::fs::atomic_write(destination, bytes, static_cast<std::filesystem::perms>(file.mode & 0777));
}

Result<bool> same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  EntryStat sa = lstat_entry(a, ec_a);
  EntryStat sb = lstat_entry(b, ec_b);
  if (ec_a || ec_b || sa.kind != EntryKind::regular || sb.kind != EntryKind::regular) {
    return false;
  }
  // Different sizes answer without opening either file.
  if (sa.size != sb.size) {
    return false;
  }
  KIVO_TRY(OpenedFile fa, open_regular(a));
  KIVO_TRY(OpenedFile fb, open_regular(b));
  std::vector<char> buffer_a(k_buffer_size);
  std::vector<char> buffer_b(k_buffer_size);
  for (;;) {
    KIVO_TRY(std::size_t na, read_some(fa.handle, buffer_a.data(), buffer_a.size(), a));
    // Reads of regular files may come short; fill b up to the same length.
    std::size_t nb = 0;
    // If `a` gives 65536 bytes and `b` first gives 4096, the next read asks for the remaining
    // 61440. If `b` ends before that, the files differ.
    while (nb < na) {
      KIVO_TRY(std::size_t more, read_some(fb.handle, buffer_b.data() + nb, na - nb, b));
      if (more == 0) {
        return false;
      }
      nb += more;
    }
    if (na == 0) {
      // The sizes were equal when looked at, but `b` may have grown since, so one more byte is
      // tried before calling them the same.
      char extra = 0;
      KIVO_TRY(std::size_t rest, read_some(fb.handle, &extra, 1, b));
      return rest == 0;
    }
    if (std::memcmp(buffer_a.data(), buffer_b.data(), na) != 0) {
      return false;
    }
  }
}

}  // namespace kivo::platform::fs
