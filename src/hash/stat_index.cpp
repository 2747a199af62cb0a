/*
 * Remembers SHA-256 digests of regular files under their device, inode, size and times, so that a
 * file whose stamp still matches need not be hashed again. Entries are loaded from an index file,
 * at once or on a thread of their own, into a sorted table; new ones gather in a hash map that is
 * merged into it, and saving writes back the entries this run met. Notes on files the command
 * itself wrote are kept apart and not saved; NotedCopies collects them during a copy. Work on a
 * shared index first waits for the load, then takes its mutex.
 */
#include "hash/stat_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/temp.hpp"

namespace kivo::hash {
namespace {

// The file: this header, then the device numbers, the digests and the
// entries sorted by device and inode, each as the machine stores it. The
// byte-order mark keeps a copy from another kind of machine from being read.
constexpr std::string_view k_magic = "kivo stat index\n";
// read() refuses any other number, and the next save then replaces the file. A change to the
// layout of Header, Entry or the tables therefore needs a new number here, or old bytes would be
// taken for the new layout.
constexpr std::uint32_t k_format = 2;
constexpr std::uint32_t k_byte_order = 0x01020304;

// Written and read as raw bytes, so the order and width of the fields are the file format. The
// magic text is exactly 16 characters long and fills its field without a terminating null.
struct Header {
  char magic[16];
  std::uint32_t byte_order;
  std::uint32_t format;
  std::uint32_t devices;
  std::uint32_t digests;
  std::uint64_t entries;
};

// The recent entries stay in a hash map until there are this many, or an
// eighth of the merged ones.
constexpr std::size_t k_min_merge = 4096;

// One per thread: a thread started inside a scope does not inherit the index and has to open a
// scope of its own.
thread_local StatIndex* t_current = nullptr;

}  // namespace

// The change time is part of the stamp because a program can set the modification time back after
// an edit, while the change time still moves.
FileStamp stamp_of(const platform::fs::EntryStat& entry) {
  return FileStamp{entry.device, entry.inode, entry.size, entry.mtime_ns, entry.ctime_ns};
}

// The leading bytes of a SHA-256 are already evenly spread, so they serve as the hash unmixed.
// They are copied because a byte array need not be aligned for a size_t.
std::size_t StatIndex::DigestHash::operator()(const Digest& digest) const {
  std::size_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);
  return value;
}

std::size_t StatIndex::FileKeyHash::operator()(const FileKey& key) const {
  return std::hash<std::uint64_t>{}(key.second * 31 + key.first);
}

StatIndex::StatIndex(std::filesystem::path file, std::uint64_t device, std::int64_t reference)
    : m_file(std::move(file)), m_references{{device, reference}} {}

// The clock is read from the file system that holds the index, not from the system, since file
// times are compared with it. It is read before any entry is used or recorded; if that fails, the
// index returned has neither file nor reference time.
StatIndex StatIndex::unread(std::filesystem::path file) {
  Result<platform::fs::FileSystemTime> now = platform::fs::file_system_now(platform::fs::parent_or_current(file));
  if (!now) {
    return StatIndex();
  }
  return StatIndex(std::move(file), now->device, now->now_ns);
}

StatIndex StatIndex::load(std::filesystem::path file) {
  StatIndex index = unread(std::move(file));
  index.read_entries();
  return index;
}

// The thread works on this very object, so the index must not be moved once this has been called.
// Where no thread can be started, the entries are read here before returning, and m_loading is
// empty again so that nobody waits for it.
void StatIndex::read_entries_meanwhile() {
  m_loading = std::make_unique<Loading>();
  try {
    m_loading->thread = std::thread([this] { read_entries(); });
  } catch (const std::system_error&) {
    m_loading.reset();
    read_entries();
  }
}

// Fills the tables without taking the mutex: hold() would wait for the loading thread, which is
// the one running this. Other methods are kept out by await_entries() until it ends.
void StatIndex::read_entries() {
  if (m_file.empty()) {
    return;
  }
  bool read_whole = false;
  try {
    Result<platform::fs::OpenedFile> opened = platform::fs::open_regular(m_file);
    // A file that cannot be opened, such as one not yet written, counts as read: the index starts
    // empty and unchanged. Only an opened file with unusable content leads to the clearing below.
    read_whole = !opened || read(*opened);
  } catch (...) {
    // Run on a thread of its own, where nothing may escape.
    read_whole = false;
  }
  // A failed read may have filled some tables and not others, and entries index into the other
  // tables, so all are emptied together.
  if (!read_whole) {
    m_devices.clear();
    m_digests.clear();
    m_entries.clear();
    m_seen.clear();
    // What cannot be read is replaced by the next save.
    m_changed = true;
  }
}

// Several threads may arrive here at once, but a thread can be joined only once; call_once lets
// one join while the others wait for it. The release store pairs with the acquire load, so whoever
// skips the join on seeing `done` also sees the filled tables.
void StatIndex::await_entries() {
  if (m_loading != nullptr && !m_loading->done.load(std::memory_order_acquire)) {
    std::call_once(m_loading->joined, [this] {
      m_loading->thread.join();
      m_loading->done.store(true, std::memory_order_release);
    });
  }
}

// The mutex is not recursive: a method holding this lock must not call another that takes hold()
// or hold_shared(). The private helpers such as device_id() and merge_added() expect the caller to
// hold it already.
std::unique_lock<std::shared_mutex> StatIndex::hold() {
  await_entries();
  return std::unique_lock(*m_guard);
}

std::shared_lock<std::shared_mutex> StatIndex::hold_shared() {
  await_entries();
  return std::shared_lock(*m_guard);
}

// Only the first reading for a device is kept. A later one would let record() accept files changed
// between the two readings.
void StatIndex::read_clock_of(const std::filesystem::path& dir) {
  const std::unique_lock lock = hold();
  Result<platform::fs::FileSystemTime> now = platform::fs::file_system_now(dir);
  if (now && !reference_of(now->device)) {
    m_references.emplace_back(now->device, now->now_ns);
  }
}

std::optional<std::int64_t> StatIndex::reference_of(std::uint64_t device) const {
  for (const auto& [known, reference] : m_references) {
    if (known == device) {
      return reference;
    }
  }
  return std::nullopt;
}

namespace {

// Fills `bytes` whole from `file`; false on a failure or a short file.
bool read_exactly(const platform::fs::OpenedFile& file, const std::filesystem::path& path, char* bytes,
                  std::size_t size) {
  while (size > 0) {
    Result<std::size_t> n = platform::fs::read_some(file.handle, bytes, size, path);
    if (!n || *n == 0) {
      return false;
    }
    bytes += *n;
    size -= *n;
  }
  return true;
}

// The items are filled as raw bytes, so their type must be trivially copyable. `count` comes from
// the file and has to be checked against its size before this allocates for it.
template <class Items>
bool read_items(const platform::fs::OpenedFile& file, const std::filesystem::path& path, Items& out,
                std::uint64_t count) {
  out.resize(static_cast<std::size_t>(count));
  return read_exactly(file, path, reinterpret_cast<char*>(out.data()), out.size() * sizeof(out[0]));
}

}  // namespace

// Read straight into the tables: the file of a large project is never held
// twice.
bool StatIndex::read(const platform::fs::OpenedFile& file) {
  Header header{};
  if (file.size < sizeof header || !read_exactly(file, m_file, reinterpret_cast<char*>(&header), sizeof header)) {
    return false;
  }
  if (std::string_view(header.magic, sizeof header.magic) != k_magic || header.byte_order != k_byte_order ||
      header.format != k_format) {
    return false;
  }
  // The tables must fill the rest of the file exactly, so a cut or lengthened file is refused
  // before anything is allocated. Dividing first keeps the product of entries and entry size from
  // overflowing; the other two counts have 32 bits, and their products fit in 64.
  const std::uint64_t room = file.size - sizeof header;
  if (header.entries > room / sizeof(Entry) ||
      std::uint64_t{header.devices} * sizeof(std::uint64_t) + std::uint64_t{header.digests} * sizeof(Digest) +
              header.entries * sizeof(Entry) !=
          room) {
    return false;
  }
  if (!read_items(file, m_file, m_devices, header.devices) || !read_items(file, m_file, m_digests, header.digests) ||
      !read_items(file, m_file, m_entries, header.entries)) {
    return false;
  }
  auto before = [](const Entry& a, const Entry& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  };
  // Ids are later used as indexes without a check, and lookups search by halves, so both are
  // proven here. The order must be strict: two entries for the same device and inode fail as well.
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& entry = m_entries[i];
    if (entry.device >= m_devices.size() || entry.digest >= m_digests.size() ||
        (i > 0 && !before(m_entries[i - 1], entry))) {
      return false;
    }
  }
  // Nothing loaded counts as met yet. Entries that no lookup or record touches before the save are
  // dropped by it.
  m_seen.assign(m_entries.size(), false);
  return true;
}

// The id is the position in m_devices, which is only appended to here, so ids already held by
// entries stay valid. It may change the table and needs the exclusive lock.
std::uint32_t StatIndex::device_id(std::uint64_t device) {
  auto found = std::find(m_devices.begin(), m_devices.end(), device);
  if (found == m_devices.end()) {
    m_devices.push_back(device);
    return static_cast<std::uint32_t>(m_devices.size() - 1);
  }
  return static_cast<std::uint32_t>(found - m_devices.begin());
}

// Finds or adds a digest through an open-addressed table whose slots hold the position plus one, 0
// meaning empty. The table is not stored in the file: it is empty after a load or a save, and the
// first call builds it from m_digests.
std::uint32_t StatIndex::digest_id(const Digest& digest) {
  auto slot_of = [&](const Digest& wanted) {
    const std::size_t mask = m_digest_slots.size() - 1;
    std::size_t slot = DigestHash{}(wanted) & mask;
    while (m_digest_slots[slot] != 0 && m_digests[m_digest_slots[slot] - 1] != wanted) {
      slot = (slot + 1) & mask;
    }
    return slot;
  };
  // At most three quarters full.
  if ((m_digests.size() + 1) * 4 > m_digest_slots.size() * 3) {
    std::size_t slots = 1024;
    // Growth leaves the table at most three eighths full. The 769th digest no longer fits 1024
    // slots, as 769 * 4 exceeds 3072; 2048 * 3 = 6144 is still below 769 * 8 = 6152, so 4096 are
    // taken. Sizes stay powers of two, as the mask requires.
    while (slots * 3 < (m_digests.size() + 1) * 8) {
      slots *= 2;
    }
    m_digest_slots.assign(slots, 0);
    for (std::size_t i = 0; i < m_digests.size(); ++i) {
      std::uint32_t& slot = m_digest_slots[slot_of(m_digests[i])];
      // If a loaded file lists a digest twice, the first position is the one kept.
      if (slot == 0) {
        slot = static_cast<std::uint32_t>(i + 1);
      }
    }
  }
  std::uint32_t& slot = m_digest_slots[slot_of(digest)];
  if (slot == 0) {
    m_digests.push_back(digest);
    slot = static_cast<std::uint32_t>(m_digests.size());
  }
  return slot - 1;
}

// A file is in the sorted table or among the recent entries, not both, as record() updates in
// place what the table already has. The pointer holds only while the lock is held, since a merge
// moves the entries.
const StatIndex::Entry* StatIndex::find(const FileStamp& stamp, std::uint32_t device) {
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), FileKey{device, stamp.inode},
                             [](const Entry& entry, const FileKey& key) {
                               return entry.device != key.first ? entry.device < key.first : entry.inode < key.second;
                             });
  if (at != m_entries.end() && at->device == device && at->inode == stamp.inode) {
    return &*at;
  }
  auto added = m_added.find(FileKey{device, stamp.inode});
  return added == m_added.end() ? nullptr : &added->second;
}

// Returns a digest only if size and both times match as well; an inode number alone may have
// passed to another file. The device is searched for rather than added, because a shared lock
// allows no change to the table.
std::optional<Digest> StatIndex::lookup(const FileStamp& stamp) {
  const std::shared_lock lock = hold_shared();
  if (!reference_of(stamp.device)) {
    return std::nullopt;
  }
  auto device = std::find(m_devices.begin(), m_devices.end(), stamp.device);
  if (device == m_devices.end()) {
    return std::nullopt;
  }
  const Entry* entry = find(stamp, static_cast<std::uint32_t>(device - m_devices.begin()));
  if (entry == nullptr || entry->size != stamp.size || entry->mtime_ns != stamp.mtime_ns ||
      entry->ctime_ns != stamp.ctime_ns) {
    return std::nullopt;
  }
  // Only entries of the sorted table carry a seen mark. A recent one was recorded in this run, and
  // the merge marks it.
  if (entry >= m_entries.data() && entry < m_entries.data() + m_entries.size()) {
    // Other lookups may mark theirs meanwhile.
    std::atomic_ref<std::uint8_t>(m_seen[static_cast<std::size_t>(entry - m_entries.data())])
        .store(1, std::memory_order_relaxed);
  }
  return m_digests[entry->digest];
}

void StatIndex::record(const FileStamp& stamp, const Digest& digest) {
  const std::unique_lock lock = hold();
  // Changed in the tick of the reference time or later: an edit after the
  // read could leave the stamp as it is.
  std::optional<std::int64_t> reference = reference_of(stamp.device);
  // With a reference of 1000, a file last changed at 999 is recorded and one changed at 1000 is
  // not. A device without a reference time has nothing to compare with, so its files are left out.
  if (!reference || stamp.mtime_ns >= *reference || stamp.ctime_ns >= *reference) {
    return;
  }
  if (stamp.size > k_max_size) {
    return;
  }
  const std::uint32_t device = device_id(stamp.device);
  const std::uint32_t digest_at = digest_id(digest);
  // An id past the limit would be cut by the masks below into the id of another device or digest,
  // so the file is left out instead.
  if (device >= k_max_devices || digest_at >= k_max_digests) {
    return;
  }
  Entry entry{stamp.inode, stamp.mtime_ns, stamp.ctime_ns, static_cast<std::uint32_t>(stamp.size),
              device & (k_max_devices - 1), digest_at & (k_max_digests - 1)};
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), entry, [](const Entry& a, const Entry& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
  if (at != m_entries.end() && at->device == entry.device && at->inode == entry.inode) {
    // An identical entry does not set m_changed, so a run that only confirms what is known causes
    // no write. It is still marked as seen, or the save would drop it.
    if (std::memcmp(&*at, &entry, sizeof entry) != 0) {
      *at = entry;
      m_changed = true;
    }
    m_seen[static_cast<std::size_t>(at - m_entries.begin())] = true;
    return;
  }
  m_added.insert_or_assign(FileKey{static_cast<std::uint32_t>(entry.device), entry.inode}, entry);
  m_changed = true;
  // With 80000 merged entries the next merge comes at 10000 recent ones. Letting the threshold
  // grow with the table keeps the cost of moving it small for each file recorded.
  if (m_added.size() >= std::max(k_min_merge, m_entries.size() / 8)) {
    merge_added();
  }
}

void StatIndex::merge_added() {
  if (m_added.empty()) {
    return;
  }
  auto before = [](const Entry& a, const Entry& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  };
  std::vector<Entry> added;
  added.reserve(m_added.size());
  for (const auto& [key, entry] : m_added) {
    added.push_back(entry);
  }
  m_added.clear();
  std::sort(added.begin(), added.end(), before);
  // Merged from the back, in place: only the recent entries are held twice.
  std::size_t old = m_entries.size();
  std::size_t recent = added.size();
  m_entries.resize(old + recent);
  m_seen.resize(old + recent);
  // Filling from the end never overwrites an old entry not yet moved. With old inodes 2 and 5 and
  // a recent 3 on one device, 5 goes to the last place, 3 to the middle, and the loop ends with 2
  // already in place. The seen marks move along with their entries.
  for (std::size_t at = old + recent; recent > 0; --at) {
    if (old > 0 && before(added[recent - 1], m_entries[old - 1])) {
      m_entries[at - 1] = m_entries[old - 1];
      m_seen[at - 1] = m_seen[old - 1];
      --old;
    } else {
      m_entries[at - 1] = added[recent - 1];
      m_seen[at - 1] = true;
      --recent;
    }
  }
}

namespace {

std::size_t written_hash(std::uint64_t device, std::uint64_t inode) {
  std::uint64_t mixed = (inode ^ (device * 0x9e3779b97f4a7c15ULL)) * 0xbf58476d1ce4e5b9ULL;
  return static_cast<std::size_t>(mixed ^ (mixed >> 31));
}

}  // namespace

// Gives the slot holding the file, or the empty slot where its probe ends. The table must have a
// power-of-two size and at least one empty slot, or the loop would not end; put() sees to both,
// and callers must not come here while there are no slots.
std::size_t StatIndex::WrittenFiles::slot_of(std::uint64_t device, std::uint64_t inode) const {
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = written_hash(device, inode) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = m_slots[slot];
    if (held == 0) {
      return slot;
    }
    const WrittenFile& file = at(held - 1);
    if (file.inode == inode && file.device == device) {
      return slot;
    }
  }
}

const StatIndex::WrittenFile* StatIndex::WrittenFiles::find(std::uint64_t device, std::uint64_t inode) const {
  if (m_count == 0) {
    return nullptr;
  }
  const std::uint32_t held = m_slots[slot_of(device, inode)];
  return held == 0 ? nullptr : &at(held - 1);
}

// The notes themselves stay where they are. Only the slots are made anew, each file being probed
// again because its home depends on the mask.
void StatIndex::WrittenFiles::grow_slots() {
  std::vector<std::uint32_t> old = std::exchange(m_slots, std::vector<std::uint32_t>(std::max<std::size_t>(
                                                             1024, m_slots.size() * 2)));
  for (std::size_t position = 0; position < m_count; ++position) {
    const WrittenFile& file = at(position);
    m_slots[slot_of(file.device, file.inode)] = static_cast<std::uint32_t>(position + 1);
  }
}

// A second note for the same device and inode replaces the first. Notes live in blocks of fixed
// size, so adding one never moves those already there.
void StatIndex::WrittenFiles::put(const WrittenFile& file) {
  // At most three quarters full.
  if ((m_count + 1) * 4 > m_slots.size() * 3) {
    grow_slots();
  }
  const std::size_t slot = slot_of(file.device, file.inode);
  if (m_slots[slot] != 0) {
    at(m_slots[slot] - 1) = file;
    return;
  }
  if (m_count == m_blocks.size() * k_block) {
    m_blocks.push_back(std::make_unique_for_overwrite<WrittenFile[]>(k_block));
  }
  at(m_count) = file;
  ++m_count;
  m_slots[slot] = static_cast<std::uint32_t>(m_count);
}

// Removes a note without leaving a marker: the notes stay packed from 0 to m_count - 1, and the
// chain of slots is closed again. Pointers from find() do not survive this.
void StatIndex::WrittenFiles::erase(std::uint64_t device, std::uint64_t inode) {
  if (m_count == 0) {
    return;
  }
  const std::size_t mask = m_slots.size() - 1;
  std::size_t hole = slot_of(device, inode);
  const std::uint32_t held = m_slots[hole];
  if (held == 0) {
    return;
  }
  // The last note takes the place of the erased one.
  const std::size_t last = m_count - 1;
  // The slot of the last note is redirected first, then the note is copied, which must happen
  // before its block can be freed below.
  if (held - 1 != last) {
    const WrittenFile& moved = at(last);
    m_slots[slot_of(moved.device, moved.inode)] = held;
    at(held - 1) = moved;
  }
  --m_count;
  // One empty block is kept in reserve, so that erasing and adding around a block boundary does
  // not free and allocate each time.
  if (m_count % k_block == 0 && m_blocks.size() > m_count / k_block + 1) {
    m_blocks.pop_back();
  }
  // The notes probed past the hole move back into it, so that no probe
  // stops short of them.
  for (std::size_t next = (hole + 1) & mask; m_slots[next] != 0; next = (next + 1) & mask) {
    const WrittenFile& file = at(m_slots[next] - 1);
    // In a table of 8 with the hole at 6 and next at 1, a note whose home is 7 or 0 is still
    // reached and stays. One whose home is 6 would be cut off by the hole, so it moves there and
    // leaves a new hole at 1.
    const std::size_t home = written_hash(file.device, file.inode) & mask;
    // Stays when its home lies cyclically in (hole, next].
    if (hole <= next ? (hole < home && home <= next) : (hole < home || home <= next)) {
      continue;
    }
    m_slots[hole] = m_slots[next];
    hole = next;
  }
  m_slots[hole] = 0;
}

void StatIndex::WrittenFiles::clear() {
  // Handed back whole, not only emptied.
  m_blocks = decltype(m_blocks)();
  m_slots = decltype(m_slots)();
  m_count = 0;
}

// A file has a note under one step at most: those of the other steps are erased first. Forgetting
// a step therefore cannot bring an older note back, and written() can stop at the first one it
// finds.
void StatIndex::note_written(const std::filesystem::path& path, const FileStamp& stamp, const Digest& digest,
                             WrittenBy by) {
  const std::unique_lock lock = hold();
  const std::size_t step = static_cast<std::size_t>(by);
  for (std::size_t other = 0; other < m_written.size(); ++other) {
    if (other != step) {
      m_written[other].erase(stamp.device, stamp.inode);
    }
  }
  m_written[step].put(WrittenFile{stamp.device, stamp.inode, stamp.size, stamp.mtime_ns, stamp.ctime_ns,
                                  std::hash<std::string>{}(path.native()), digest});
}

// Takes no lock itself, as both calls take their own. Recorded entries come first and ignore the
// path; the notes also require the path they were made for.
std::optional<Digest> StatIndex::known(const std::filesystem::path& path, const FileStamp& stamp) {
  if (std::optional<Digest> recorded = lookup(stamp)) {
    return recorded;
  }
  return written(path, stamp);
}

std::optional<Digest> StatIndex::written(const std::filesystem::path& path, const FileStamp& stamp) {
  const std::shared_lock lock = hold_shared();
  for (const WrittenFiles& step : m_written) {
    const WrittenFile* noted = step.find(stamp.device, stamp.inode);
    if (noted == nullptr) {
      continue;
    }
    // Only a hash of the path is stored, which keeps a note small. A mismatch ends the search,
    // since no other step holds this file.
    if (noted->size != stamp.size || noted->mtime_ns != stamp.mtime_ns || noted->ctime_ns != stamp.ctime_ns ||
        noted->path != std::hash<std::string>{}(path.native())) {
      return std::nullopt;
    }
    return noted->digest;
  }
  return std::nullopt;
}

// Compares the path but not the times, so the note goes even if the file has changed since. A note
// made for the same inode under another path stays.
void StatIndex::forget_written(const std::filesystem::path& path, const FileStamp& stamp) {
  const std::unique_lock lock = hold();
  for (WrittenFiles& step : m_written) {
    const WrittenFile* noted = step.find(stamp.device, stamp.inode);
    if (noted != nullptr && noted->path == std::hash<std::string>{}(path.native())) {
      step.erase(stamp.device, stamp.inode);
    }
  }
}

void StatIndex::forget_written(WrittenBy by) {
  const std::unique_lock lock = hold();
  m_written[static_cast<std::size_t>(by)].clear();
}

// Writes nothing when nothing was recorded and every entry was met. An unmet entry is reason
// enough to write, because it has to leave the file.
Result<void> StatIndex::save() {
  const std::unique_lock lock = hold();
  if (m_references.empty() || m_file.empty()) {
    return {};
  }
  merge_added();
  bool all_seen = std::all_of(m_seen.begin(), m_seen.end(), [](bool seen) { return seen; });
  if (!m_changed && all_seen) {
    return {};
  }
  // Only what this run met, compacted in place: the digests still used keep
  // their order, each moving down to its rank among them.
  std::vector<std::uint32_t> renumbered(m_digests.size(), UINT32_MAX);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (m_seen[i]) {
      renumbered[m_entries[i].digest] = 0;
    }
  }
  std::size_t digests = 0;
  for (std::size_t old = 0; old < m_digests.size(); ++old) {
    if (renumbered[old] != UINT32_MAX) {
      renumbered[old] = static_cast<std::uint32_t>(digests);
      m_digests[digests++] = m_digests[old];
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (m_seen[i]) {
      Entry entry = m_entries[i];
      // Fewer than before: each still fits its field.
      entry.digest = renumbered[entry.digest] & (k_max_digests - 1);
      m_entries[kept++] = entry;
    }
  }
  m_entries.resize(kept);
  m_digests.resize(digests);
  m_seen.assign(kept, true);
  // The slots point at the old positions. Emptied, they are rebuilt by the next digest_id().
  m_digest_slots = std::vector<std::uint32_t>();
  Header header{};
  std::memcpy(header.magic, k_magic.data(), sizeof header.magic);
  header.byte_order = k_byte_order;
  header.format = k_format;
  header.devices = static_cast<std::uint32_t>(m_devices.size());
  header.digests = static_cast<std::uint32_t>(m_digests.size());
  header.entries = m_entries.size();
  auto bytes_of = [](const auto* items, std::size_t count) {
    return std::string_view(reinterpret_cast<const char*>(items), count * sizeof(*items));
  };
  const std::array<std::string_view, 4> pieces = {bytes_of(&header, 1), bytes_of(m_devices.data(), m_devices.size()),
                                                  bytes_of(m_digests.data(), m_digests.size()),
                                                  bytes_of(m_entries.data(), m_entries.size())};
  KIVO_TRY_VOID(fs::atomic_write_pieces(m_file, pieces));
  m_changed = false;
  return {};
}

// Without reference times, lookup() finds nothing, record() adds nothing and save() leaves the
// file as it is, so whatever is to be kept must be saved before.
void StatIndex::release() {
  const std::unique_lock lock = hold();
  // Fresh containers: `= {}` would empty a vector and keep its buffer.
  m_references = decltype(m_references)();
  m_entries = decltype(m_entries)();
  m_seen = decltype(m_seen)();
  m_added = decltype(m_added)();
  m_digests = decltype(m_digests)();
  m_digest_slots = decltype(m_digest_slots)();
  for (WrittenFiles& step : m_written) {
    step.clear();
  }
  m_changed = false;
}

// Scopes may nest: each one puts back the index it found, so they must end in reverse order and on
// the thread that opened them. The index is borrowed and has to outlive its scope.
StatIndexScope::StatIndexScope(StatIndex& index) : m_previous(t_current) { t_current = &index; }

StatIndexScope::~StatIndexScope() { t_current = m_previous; }

StatIndex* current_stat_index() { return t_current; }

// Sets up the callbacks through which a copy reports its files: the source, its pieces, the
// written file, and last the move of the folder. They capture `this`, so the object must stay in
// place while its watch is in use. Without a current index or a hash stream, m_stream stays empty
// and watch() gives null.
NotedCopies::NotedCopies(StatIndex::WrittenBy by) : m_index(current_stat_index()), m_by(by) {
  if (m_index == nullptr) {
    return;
  }
  Result<Sha256Stream> stream = Sha256Stream::start();
  if (!stream) {
    return;
  }
  m_stream.emplace(std::move(stream).value());
  // A source whose digest the index has for the state it was opened in
  // is not hashed again: read to its end in that state, its bytes are the
  // ones that digest was taken of.
  m_watch.source = [this](const std::filesystem::path& path, const platform::fs::EntryStat& opened) {
    m_source.reset();
    if (opened.kind == platform::fs::EntryKind::regular) {
      m_source = m_index->known(path, stamp_of(opened));
    }
    return m_source.has_value();
  };
  m_watch.piece = [this](std::string_view piece) { m_stream->update(piece); };
  m_watch.written = [this](const std::filesystem::path& path, const platform::fs::EntryStat& written,
                           bool source_unchanged) {
    // Taken out rather than read, so that a known digest is not carried over to the next file.
    std::optional<Digest> digest = std::exchange(m_source, std::nullopt);
    if (!digest) {
      // Also ends the digest of a file that is no regular file by now.
      digest = m_stream->finish();
    } else if (!source_unchanged) {
      // Changed while it was read: what was written is unknown.
      return;
    }
    if (written.kind == platform::fs::EntryKind::regular) {
      // Held back until the move, because the path written to is not yet the one the file will be
      // looked up by.
      m_pending.push_back(Pending{path, stamp_of(written), *digest});
    }
  };
  m_watch.moved = [this](const std::filesystem::path& from, const std::filesystem::path& to) { moved(from, to); };
}

// To be asked for before each copy: it drops the bytes and files left by one that broke off. What
// was already noted stays in m_noted, so forget() can still undo it.
const platform::fs::CopyWatch* NotedCopies::watch() {
  if (!m_stream) {
    return nullptr;
  }
  std::ignore = m_stream->finish();
  m_source.reset();
  m_pending.clear();
  return &m_watch;
}

void NotedCopies::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string& prefix = from.native();
  for (const Pending& file : m_pending) {
    // Every path written was built by joining names onto the folder's; one
    // that was not is left unnoted.
    const std::string& text = file.path.native();
    // Moving /a/tmp to /a/dst turns /a/tmp/x/y into /a/dst/x/y. The slash after the prefix is
    // required so that /a/tmp2/x is not mistaken for a file of that folder.
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/') {
      std::filesystem::path moved_path(to.native() + text.substr(prefix.size()));
      m_index->note_written(moved_path, file.stamp, file.digest, m_by);
      m_noted.emplace_back(std::move(moved_path), file.stamp);
    }
  }
  m_pending.clear();
}

// Takes back the notes of all copies moved since the last call. With no index nothing was ever
// noted, so the loop does not touch the null pointer.
void NotedCopies::forget() {
  for (const auto& [path, stamp] : m_noted) {
    m_index->forget_written(path, stamp);
  }
  m_noted.clear();
}

// The index lives on the heap because the scope and the loading thread both keep its address;
// m_index must be made before m_scope, which refers to it.
ActiveStatIndex::ActiveStatIndex(std::filesystem::path file, std::span<const std::filesystem::path> other_dirs)
    : m_index(std::make_unique<StatIndex>(StatIndex::unread(std::move(file)))),
      m_scope(std::make_unique<StatIndexScope>(*m_index)) {
  // The clocks are read before the thread starts: read_clock_of() takes the lock, which would
  // first wait for the whole load.
  for (const std::filesystem::path& dir : other_dirs) {
    m_index->read_clock_of(dir);
  }
  // The command reads its manifests and lock meanwhile.
  m_index->read_entries_meanwhile();
}

}  // namespace kivo::hash
