#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "platform/fs/file.hpp"

namespace kivo::platform::fs {

// Durability by batch. While a batch is open on this thread, `atomic_write`
// leaves out the flush of each temporary file, and the copies of file trees
// note the file systems they write to. `flush()` then makes everything
// written since it opened durable at once (file data, names, folders and
// removals) by syncing each of those file systems and the one of `home`:
// one flush for a whole step instead of one per file. Whatever records the
// step's outputs (the lock, the journal's removal) is written after the
// flush, and outside any batch.
class FlushBatch {
 public:
  explicit FlushBatch(const std::filesystem::path& home);
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;
  // Closes the batch; an unflushed one is left to the kernel's own writeback.
  ~FlushBatch();

  // Syncs the noted file systems, when anything changed, and closes the
  // batch: later writes flush themselves again. Error: "flush written
  // files" with the home folder.
  Result<void> flush();

  // Notes the file system of the open file `fd`; false when no batch is
  // open, and the writer then flushes the file itself.
  static bool note(int fd);
  // The same for a file whose metadata the writer has just read: `device`
  // is its file system.
  static bool note(int fd, std::uint64_t device);
  // Notes a change of names (a removal, a rename) in the home folder's
  // file system.
  static void touch();

  // The batch open on this thread, if any.
  static FlushBatch* current();

  // Makes `batch`, open on the thread that started this one, the batch of
  // this thread while it lasts: a worker's writes are flushed with the rest
  // of its step. Ends before the batch is flushed.
  class Join {
   public:
    explicit Join(FlushBatch* batch);
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;
    ~Join();

   private:
    FlushBatch* m_previous;
  };

 private:
  void note_filesystem(int fd, std::uint64_t device);

  FlushBatch* m_previous = nullptr;
  std::filesystem::path m_home;
  // Guards what the threads joined to the batch note.
  std::mutex m_guard;
  // One open descriptor per file system written to, by device.
  std::vector<std::pair<std::uint64_t, FileHandle>> m_filesystems;
  bool m_open = true;
  bool m_changed = false;
};

}  // namespace kivo::platform::fs
