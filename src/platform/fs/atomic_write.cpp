/*
 * Replaces files by writing a temporary one beside the target and renaming it over. The one-call
 * writers all run through AtomicFileWriter: open, then write for each piece in order, then commit
 * once. SameBytes reads an existing file alongside the bytes fed to it, and write_if_changed uses
 * it to avoid a needless replacement.
 */
#include "platform/fs/atomic_write.hpp"

#include "platform/crash_point.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/fs/name_changes.hpp"
#include "platform/fs/temp.hpp"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kivo::fs {

using namespace platform::fs;

Result<AtomicFileWriter> AtomicFileWriter::open(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  KIVO_TRY_VOID(create_dirs(parent, "create parent directory"));
  // The temporary file shares the target's folder because a rename cannot cross file systems. A
  // bare file name has an empty parent, which stands for the current folder.
  KIVO_TRY(TempFile temp, create_temp_file(parent.empty() ? std::filesystem::path(".") : parent));
  return AtomicFileWriter(target, std::move(temp));
}

Result<void> AtomicFileWriter::write(std::string_view bytes) { return write_all(m_temp.handle, bytes, m_temp.path.path()); }

Result<void> AtomicFileWriter::commit(std::optional<std::filesystem::perms> mode) {
  const std::filesystem::path& path = m_temp.path.path();
  // When the flush batch takes the file, the fsync here is left out. Otherwise the bytes must
  // reach the disk before the rename, or a crash could leave the new name on incomplete content.
  if (!FlushBatch::note(m_temp.handle.get()) && ::fsync(m_temp.handle.get()) != 0) {
    return error::io_error("flush temporary file", path, error::last_os_error());
  }
  std::optional<std::uint32_t> bits;
  // A regular file put where nothing stood changes where no path leads.
  bool onto_nothing = false;
  if (mode) {
    bits = static_cast<std::uint32_t>(*mode) & 0777;
  } else {
    std::error_code ec;
    // The target is looked at without following a link: a link there lends no mode and is itself
    // replaced by the rename.
    EntryStat old = lstat_entry(m_target, ec);
    if (!ec && old.kind == EntryKind::regular) {
      bits = old.mode & 0777;
    }
    onto_nothing = !ec && old.kind == EntryKind::missing;
  }
  if (bits && ::fchmod(m_temp.handle.get(), static_cast<mode_t>(*bits)) != 0) {
    return error::io_error("set file mode", path, error::last_os_error());
  }
  platform::crash_point("temp-written");
  // The handle stays open across the rename and closes afterwards.
  int renamed = ::rename(path.c_str(), m_target.c_str());
  // With a mode given the target was not looked at, so `onto_nothing` is still false and the
  // change is noted even for a new file.
  if (renamed != 0 || !onto_nothing) {
    note_name_change();
  }
  if (renamed != 0) {
    return error::io_error("rename temporary file", m_target, error::last_os_error());
  }
  // Earlier returns leave the temporary path uncommitted, so it is removed with the writer.
  m_temp.path.commit();
  return {};
}

SameBytes::SameBytes(const std::filesystem::path& target) : m_path(target) {
  std::error_code ec;
  EntryStat old = lstat_entry(target, ec);
  if (!ec && old.kind == EntryKind::regular) {
    if (Result<OpenedFile> opened = open_regular(target)) {
      m_file = std::move(opened).value();
      m_same = true;
    }
  }
}

void SameBytes::feed(std::string_view bytes) {
  while (m_same && !bytes.empty()) {
    // A read asks for no more than the bytes still to compare: 150000 bytes take reads of at most
    // 65536, 65536 and 18928.
    m_buffer.resize(std::min<std::size_t>(bytes.size(), 64 * 1024));
    Result<std::size_t> n = read_some(m_file->handle, m_buffer.data(), m_buffer.size(), m_path);
    // A short read is fine, since only the bytes read are compared. Zero means the file ended
    // first, so it differs.
    if (!n || *n == 0 || std::string_view(m_buffer.data(), *n) != bytes.substr(0, *n)) {
      m_same = false;
      return;
    }
    bytes.remove_prefix(*n);
  }
}

bool SameBytes::same() {
  if (!m_same) {
    return false;
  }
  // Call this after the last feed: one byte more in the file means it is longer than what was fed.
  char extra = 0;
  Result<std::size_t> n = read_some(m_file->handle, &extra, 1, m_path);
  m_same = n && *n == 0;
  return m_same;
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<std::filesystem::perms> mode) {
  std::array<std::string_view, 1> pieces = {bytes};
  return atomic_write_pieces(target, pieces, mode);
}

Result<void> atomic_write_pieces(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                                 std::optional<std::filesystem::perms> mode) {
  KIVO_TRY(AtomicFileWriter writer, AtomicFileWriter::open(target));
  for (std::string_view bytes : pieces) {
    KIVO_TRY_VOID(writer.write(bytes));
  }
  return writer.commit(mode);
}

Result<bool> write_if_changed(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  EntryStat old = lstat_entry(target, ec);
  // A different size settles the matter without reading the file.
  if (!ec && old.kind == EntryKind::regular && old.size == bytes.size()) {
    SameBytes current(target);
    current.feed(bytes);
    if (current.same()) {
      return false;
    }
  }
  KIVO_TRY_VOID(atomic_write(target, bytes));
  return true;
}

}  // namespace kivo::fs
