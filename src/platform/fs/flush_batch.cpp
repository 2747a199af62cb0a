/*
 * Keeps a per-thread pointer to the innermost open batch, so writers can report through the static
 * calls without being handed one. Each report marks the batch changed, and a noted file also
 * leaves a descriptor for its device if none is held yet; `flush()` then runs `syncfs` once per
 * device. Joined threads share the batch, so reports take its mutex.
 */
#include "platform/fs/flush_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kivo::platform::fs {
namespace {

thread_local FlushBatch* t_current = nullptr;

}  // namespace

FlushBatch::FlushBatch(const std::filesystem::path& home) : m_previous(t_current), m_home(home) {
  t_current = this;
  // The home folder's file system is synced whatever is noted: removals and
  // renames there change folders without a file written.
  FileHandle folder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (folder.get() >= 0 && ::fstat(folder.get(), &info) == 0) {
    m_filesystems.emplace_back(static_cast<std::uint64_t>(info.st_dev), std::move(folder));
  }
}

FlushBatch::~FlushBatch() {
  // A flushed batch has already restored the pointer; doing it again could displace a batch opened
  // since.
  if (m_open) {
    t_current = m_previous;
  }
}

bool FlushBatch::note(int fd) {
  if (t_current == nullptr) {
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Without its file system the file cannot be left to the batch.
    return false;
  }
  return note(fd, static_cast<std::uint64_t>(info.st_dev));
}

bool FlushBatch::note(int fd, std::uint64_t device) {
  if (t_current == nullptr) {
    return false;
  }
  t_current->note_filesystem(fd, device);
  return true;
}

void FlushBatch::touch() {
  if (t_current != nullptr) {
    std::lock_guard lock(t_current->m_guard);
    t_current->m_changed = true;
  }
}

FlushBatch* FlushBatch::current() { return t_current; }

FlushBatch::Join::Join(FlushBatch* batch) : m_previous(t_current) { t_current = batch; }

FlushBatch::Join::~Join() { t_current = m_previous; }

void FlushBatch::note_filesystem(int fd, std::uint64_t device) {
  std::lock_guard lock(m_guard);
  m_changed = true;
  auto known = std::find_if(m_filesystems.begin(), m_filesystems.end(),
                            [&](const auto& entry) { return entry.first == device; });
  if (known == m_filesystems.end()) {
    // The writer may close `fd` long before the flush, hence a duplicate. A failed duplication is
    // stored as an invalid handle and surfaces as an error in `flush()`.
    m_filesystems.emplace_back(device, FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
  }
}

Result<void> FlushBatch::flush() {
  // Closed before the sync and whatever its result, so later writes on this thread no longer count
  // on this batch.
  if (m_open) {
    t_current = m_previous;
    m_open = false;
  }
  std::lock_guard lock(m_guard);
  if (!m_changed) {
    return {};
  }
  m_changed = false;
  if (m_filesystems.empty()) {
    // The home folder could not be opened: sync every file system.
    ::sync();
    return {};
  }
  for (const auto& [device, handle] : m_filesystems) {
    if (handle.get() < 0 || ::syncfs(handle.get()) != 0) {
      return error::io_error("flush written files", m_home,
                             handle.get() < 0 ? std::make_error_code(std::errc::too_many_files_open)
                                              : error::last_os_error());
    }
  }
  m_filesystems.clear();
  return {};
}

}  // namespace kivo::platform::fs
