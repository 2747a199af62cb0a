#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "types/growing_array.hpp"

namespace kivo::hash {

// One state of a regular file: which file it is (device and inode) and its
// size, modification and change times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

FileStamp stamp_of(const platform::fs::EntryStat& entry);

// The checksums of files read before, by their stamps, so that a file whose
// stamp has not changed since is not read again. An edit always changes the
// change time, except within the tick of the file system's clock in which
// the file was last changed; git's racy-entry rule closes that gap: a
// checksum is recorded only for a file whose modification and change times
// are both older than the reference time, the clock of the file's own file
// system read before any read through the index. An edit after such a read
// then always moves a time. Clocks and tick sizes differ between file
// systems, so a file on a device whose clock was not read is neither recorded
// nor trusted. A stamp that differs in any field, an index file that cannot
// be read whole or a clock that cannot be read means the file is read and
// hashed. Lookups and records may come from several threads at once.
class StatIndex {
 public:
  // An index that knows nothing and records nothing until a clock is read.
  StatIndex() = default;
  // An empty index kept at `file`, trusting files of `device` older than
  // `reference`.
  StatIndex(std::filesystem::path file, std::uint64_t device, std::int64_t reference);

  // The index saved at `file`, its reference time read in the file's folder;
  // a missing or malformed file gives an empty index, a clock that cannot be
  // read one that records nothing.
  static StatIndex load(std::filesystem::path file);
  // That index with its reference time read and its entries not yet.
  static StatIndex unread(std::filesystem::path file);
  // Reads the entries of the file of an `unread` index on a thread of its
  // own; every member then waits for them first. The index must not move
  // until it is destroyed.
  void read_entries_meanwhile();

  // Also trusts the files of the file system of `dir`, older than its clock
  // now; called before any file there is read through the index. A clock
  // that cannot be read leaves those files read every time.
  void read_clock_of(const std::filesystem::path& dir);

  // The digest recorded for exactly this stamp.
  std::optional<Digest> lookup(const FileStamp& stamp);
  // Records `digest` as the content of the file with `stamp`, read after the
  // index was opened; a stamp not older than the reference time is not kept.
  void record(const FileStamp& stamp, const Digest& digest);

  // The step of the command that wrote a noted file. The staged copies are
  // read for the last time when the store is installed from them, the
  // store's when the targets and their configuration entries are written.
  enum class WrittenBy : std::uint8_t { command, staging, store };

  // Notes `digest` as the content of the file this command has just written
  // at `path`, `stamp` being what the file's descriptor said once the last
  // byte and its mode were written. Kept for the command alone, never
  // saved: a file so fresh is no file the index may record.
  void note_written(const std::filesystem::path& path, const FileStamp& stamp, const Digest& digest,
                    WrittenBy by = WrittenBy::command);
  // The digest noted for the file written at exactly this path text, while
  // its stamp is still exactly the one noted: any edit since, a rename onto
  // the path, a change of mode or size moves the stamp, and the file is read.
  std::optional<Digest> written(const std::filesystem::path& path, const FileStamp& stamp);
  // What the index knows of the file at `path` with `stamp`: a digest
  // recorded by an earlier command, or noted by this one as it wrote it.
  std::optional<Digest> known(const std::filesystem::path& path, const FileStamp& stamp);
  // Drops the note of the file at `path` with `stamp`, once nothing later in
  // the command hashes it.
  void forget_written(const std::filesystem::path& path, const FileStamp& stamp);
  // Drops the notes of every file `by` wrote, once nothing later in the
  // command hashes them.
  void forget_written(WrittenBy by);

  // Writes the entries looked up or recorded since the index was opened, when
  // they differ from the ones loaded; entries of files not met are dropped.
  Result<void> save();
  // Lets go of the entries and notes once the command reads no more files
  // through the index: later lookups find nothing and records are dropped.
  void release();

 private:
  // 32 bytes: the index holds one per file of every copy. A file beyond
  // the limits of its fields is not recorded, only read each time.
  struct Entry {
    std::uint64_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint32_t size = 0;
    std::uint32_t device : 8 = 0;   // position in `m_devices`
    std::uint32_t digest : 24 = 0;  // position in `m_digests`
  };
  static_assert(sizeof(Entry) == 32);
  static constexpr std::uint64_t k_max_size = UINT32_MAX;
  static constexpr std::uint32_t k_max_devices = 1U << 8;
  static constexpr std::uint32_t k_max_digests = 1U << 24;
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const;
  };
  // Device position and inode.
  using FileKey = std::pair<std::uint32_t, std::uint64_t>;
  struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const;
  };

  const Entry* find(const FileStamp& stamp, std::uint32_t device);
  std::optional<std::int64_t> reference_of(std::uint64_t device) const;
  std::uint32_t device_id(std::uint64_t device);
  std::uint32_t digest_id(const Digest& digest);
  void merge_added();
  bool read(const platform::fs::OpenedFile& file);
  void read_entries();
  void await_entries();
  // The guard, once the entries are read; lookups share it.
  std::unique_lock<std::shared_mutex> hold();
  std::shared_lock<std::shared_mutex> hold_shared();

  std::filesystem::path m_file;
  // Device and reference time of each file system whose clock was read.
  std::vector<std::pair<std::uint64_t, std::int64_t>> m_references;
  std::vector<std::uint64_t> m_devices;
  std::vector<Digest> m_digests;
  // A digest's position + 1 by its hash, 0 for an empty slot; probed
  // linearly, built on the first record. A map would take a node per digest.
  std::vector<std::uint32_t> m_digest_slots;
  // Sorted by device and inode; `m_seen` marks the entries met in this run,
  // a byte each so that lookups sharing the guard mark them at once.
  types::GrowingArray<Entry> m_entries;
  std::vector<std::uint8_t> m_seen;
  // Recorded in this run, merged into `m_entries` in batches.
  std::unordered_map<FileKey, Entry, FileKeyHash> m_added;
  bool m_changed = false;
  // 80 bytes: one per file of each copy a cold sync writes. The path is
  // kept as a hash of its text: the device and inode name the file, the
  // path only narrows what is trusted.
  struct WrittenFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::size_t path = 0;
    Digest digest{};
  };
  // The notes of one step, by device and inode: in blocks of a fixed count,
  // found through a table of their positions. A large sync notes tens of
  // thousands of files from several threads: an allocation for each note
  // scattered them over the threads' heaps.
  class WrittenFiles {
   public:
    const WrittenFile* find(std::uint64_t device, std::uint64_t inode) const;
    // Replaces the note of the same file.
    void put(const WrittenFile& file);
    void erase(std::uint64_t device, std::uint64_t inode);
    void clear();

   private:
    static constexpr std::size_t k_block = 1024;
    WrittenFile& at(std::size_t position) { return m_blocks[position / k_block][position % k_block]; }
    const WrittenFile& at(std::size_t position) const { return m_blocks[position / k_block][position % k_block]; }
    // The slot of the file, or the empty one where it would go.
    std::size_t slot_of(std::uint64_t device, std::uint64_t inode) const;
    void grow_slots();

    std::vector<std::unique_ptr<WrittenFile[]>> m_blocks;
    std::size_t m_count = 0;
    // Position + 1 of a note, 0 for an empty slot; probed linearly.
    std::vector<std::uint32_t> m_slots;
  };
  // A file is noted by one step at a time: the later note stands.
  std::array<WrittenFiles, 3> m_written;
  // Held by every public member, shared by those that only look up; behind
  // a pointer so that the index moves.
  std::unique_ptr<std::shared_mutex> m_guard = std::make_unique<std::shared_mutex>();
  // The read of the entries on a thread of its own; last, so that it is
  // joined before the rest goes.
  struct Loading {
    std::thread thread;
    std::once_flag joined;
    std::atomic<bool> done{false};
    ~Loading() {
      if (thread.joinable()) {
        thread.join();
      }
    }
  };
  std::unique_ptr<Loading> m_loading;
};

// Makes `index` the one `hash_file` consults and fills on this thread while
// the scope lasts. A worker thread of a command opens one on the command's
// index (`current_stat_index()` of the thread that started it).
class StatIndexScope {
 public:
  explicit StatIndexScope(StatIndex& index);
  StatIndexScope(const StatIndexScope&) = delete;
  StatIndexScope& operator=(const StatIndexScope&) = delete;
  ~StatIndexScope();

 private:
  StatIndex* m_previous;
};

// The index of the current scope, if any.
StatIndex* current_stat_index();

// A watch for copies into a temporary folder that is then moved into
// place: it hashes the bytes each file is written with, or takes the digest
// the index knows of its source, and, once the folder has moved, notes each
// file under its new path in the current scope's index (`note_written`),
// as written by the step `by`.
// No watch without an index or when the crypto library cannot be loaded.
// For one thread's copies.
class NotedCopies {
 public:
  explicit NotedCopies(StatIndex::WrittenBy by = StatIndex::WrittenBy::command);
  NotedCopies(const NotedCopies&) = delete;
  NotedCopies& operator=(const NotedCopies&) = delete;

  // The watch for one more copy: what an earlier one that failed left
  // half-hashed or unmoved is dropped.
  const platform::fs::CopyWatch* watch();
  // Drops the notes of every copy moved into place so far, for a caller
  // done hashing them.
  void forget();

 private:
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);

  struct Pending {
    std::filesystem::path path;
    FileStamp stamp;
    Digest digest{};
  };

  StatIndex* m_index;
  StatIndex::WrittenBy m_by;
  std::optional<Sha256Stream> m_stream;
  platform::fs::CopyWatch m_watch;
  // The digest the index knows of the source being copied, if any.
  std::optional<Digest> m_source;
  // Written, not yet moved; noted.
  std::vector<Pending> m_pending;
  std::vector<std::pair<std::filesystem::path, FileStamp>> m_noted;
};

// The index saved at a file, loaded for one command and consulted by
// `hash_file` for as long as this lives (moves keep it in force); it also
// trusts the file systems of `other_dirs`, read by the command beside the
// index's own.
class ActiveStatIndex {
 public:
  explicit ActiveStatIndex(std::filesystem::path file, std::span<const std::filesystem::path> other_dirs = {});

 private:
  std::unique_ptr<StatIndex> m_index;
  std::unique_ptr<StatIndexScope> m_scope;
};

}  // namespace kivo::hash
