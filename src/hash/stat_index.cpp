#include "hash/stat_index.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/temp.hpp"

namespace kivo::hash {
namespace {

// The file: this header, then the device numbers, the digests and the
// entries sorted by device and inode, each as the machine stores it. The
// byte-order mark keeps a copy from another kind of machine from being read.
constexpr std::string_view k_magic = "kivo stat index\n";
constexpr std::uint32_t k_format = 1;
constexpr std::uint32_t k_byte_order = 0x01020304;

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

thread_local StatIndex* t_current = nullptr;

template <class T>
void append_raw(std::string& out, const T* items, std::size_t count) {
  out.append(reinterpret_cast<const char*>(items), count * sizeof(T));
}

template <class T>
bool take_raw(std::string_view& in, std::vector<T>& out, std::uint64_t count) {
  if (count > in.size() / sizeof(T)) {
    return false;
  }
  out.resize(static_cast<std::size_t>(count));
  std::memcpy(out.data(), in.data(), out.size() * sizeof(T));
  in.remove_prefix(out.size() * sizeof(T));
  return true;
}

}  // namespace

FileStamp stamp_of(const platform::fs::EntryStat& entry) {
  return FileStamp{entry.device, entry.inode, entry.size, entry.mtime_ns, entry.ctime_ns};
}

std::size_t StatIndex::DigestHash::operator()(const Digest& digest) const {
  std::size_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);
  return value;
}

std::size_t StatIndex::FileKeyHash::operator()(const FileKey& key) const {
  return std::hash<std::uint64_t>{}(key.second * 31 + key.first);
}

StatIndex::StatIndex(std::filesystem::path file, std::int64_t reference)
    : m_file(std::move(file)), m_reference(reference) {}

StatIndex StatIndex::load(std::filesystem::path file) {
  Result<std::int64_t> now = platform::fs::file_system_now(platform::fs::parent_or_current(file));
  if (!now) {
    return StatIndex();
  }
  StatIndex index(std::move(file), *now);
  Result<std::string> bytes = platform::fs::read_regular_file(index.m_file);
  if (bytes && !index.parse(*bytes)) {
    index = StatIndex(std::move(index.m_file), *now);
    // What cannot be read is replaced by the next save.
    index.m_changed = true;
  }
  return index;
}

bool StatIndex::parse(std::string_view bytes) {
  Header header{};
  if (bytes.size() < sizeof header) {
    return false;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  bytes.remove_prefix(sizeof header);
  if (std::string_view(header.magic, sizeof header.magic) != k_magic || header.byte_order != k_byte_order ||
      header.format != k_format) {
    return false;
  }
  if (!take_raw(bytes, m_devices, header.devices) || !take_raw(bytes, m_digests, header.digests) ||
      !take_raw(bytes, m_entries, header.entries) || !bytes.empty()) {
    return false;
  }
  auto before = [](const Entry& a, const Entry& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  };
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& entry = m_entries[i];
    if (entry.device >= m_devices.size() || entry.digest >= m_digests.size() ||
        (i > 0 && !before(m_entries[i - 1], entry))) {
      return false;
    }
  }
  m_seen.assign(m_entries.size(), false);
  return true;
}

std::uint32_t StatIndex::device_id(std::uint64_t device) {
  auto found = std::find(m_devices.begin(), m_devices.end(), device);
  if (found == m_devices.end()) {
    m_devices.push_back(device);
    return static_cast<std::uint32_t>(m_devices.size() - 1);
  }
  return static_cast<std::uint32_t>(found - m_devices.begin());
}

std::uint32_t StatIndex::digest_id(const Digest& digest) {
  if (m_digest_ids.empty()) {
    m_digest_ids.reserve(m_digests.size());
    for (std::size_t i = 0; i < m_digests.size(); ++i) {
      m_digest_ids.emplace(m_digests[i], static_cast<std::uint32_t>(i));
    }
  }
  auto [found, added] = m_digest_ids.emplace(digest, static_cast<std::uint32_t>(m_digests.size()));
  if (added) {
    m_digests.push_back(digest);
  }
  return found->second;
}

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

std::optional<Digest> StatIndex::lookup(const FileStamp& stamp) {
  if (!m_reference) {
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
  if (entry >= m_entries.data() && entry < m_entries.data() + m_entries.size()) {
    m_seen[static_cast<std::size_t>(entry - m_entries.data())] = true;
  }
  return m_digests[entry->digest];
}

void StatIndex::record(const FileStamp& stamp, const Digest& digest) {
  // Changed in the tick of the reference time or later: an edit after the
  // read could leave the stamp as it is.
  if (!m_reference || stamp.mtime_ns >= *m_reference || stamp.ctime_ns >= *m_reference) {
    return;
  }
  Entry entry{stamp.inode, stamp.size, stamp.mtime_ns, stamp.ctime_ns, device_id(stamp.device), digest_id(digest)};
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), entry, [](const Entry& a, const Entry& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
  if (at != m_entries.end() && at->device == entry.device && at->inode == entry.inode) {
    if (std::memcmp(&*at, &entry, sizeof entry) != 0) {
      *at = entry;
      m_changed = true;
    }
    m_seen[static_cast<std::size_t>(at - m_entries.begin())] = true;
    return;
  }
  m_added.insert_or_assign(FileKey{entry.device, entry.inode}, entry);
  m_changed = true;
  if (m_added.size() >= std::max(k_min_merge, m_entries.size() / 8)) {
    merge_added();
  }
}

void StatIndex::merge_added() {
  std::vector<Entry> added;
  added.reserve(m_added.size());
  for (const auto& [key, entry] : m_added) {
    added.push_back(entry);
  }
  m_added.clear();
  auto before = [](const Entry& a, const Entry& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  };
  std::sort(added.begin(), added.end(), before);
  std::vector<Entry> merged;
  std::vector<bool> seen;
  merged.reserve(m_entries.size() + added.size());
  seen.reserve(m_entries.size() + added.size());
  std::size_t old = 0;
  for (const Entry& entry : added) {
    while (old < m_entries.size() && before(m_entries[old], entry)) {
      merged.push_back(m_entries[old]);
      seen.push_back(m_seen[old]);
      ++old;
    }
    merged.push_back(entry);
    seen.push_back(true);
  }
  for (; old < m_entries.size(); ++old) {
    merged.push_back(m_entries[old]);
    seen.push_back(m_seen[old]);
  }
  m_entries = std::move(merged);
  m_seen = std::move(seen);
}

Result<void> StatIndex::save() {
  if (!m_reference || m_file.empty()) {
    return {};
  }
  merge_added();
  bool all_seen = std::all_of(m_seen.begin(), m_seen.end(), [](bool seen) { return seen; });
  if (!m_changed && all_seen) {
    return {};
  }
  // Only what this run met, with its digests renumbered.
  std::vector<std::uint32_t> renumbered(m_digests.size(), UINT32_MAX);
  std::vector<Digest> digests;
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (!m_seen[i]) {
      continue;
    }
    Entry entry = m_entries[i];
    if (renumbered[entry.digest] == UINT32_MAX) {
      renumbered[entry.digest] = static_cast<std::uint32_t>(digests.size());
      digests.push_back(m_digests[entry.digest]);
    }
    entry.digest = renumbered[entry.digest];
    entries.push_back(entry);
  }
  Header header{};
  std::memcpy(header.magic, k_magic.data(), sizeof header.magic);
  header.byte_order = k_byte_order;
  header.format = k_format;
  header.devices = static_cast<std::uint32_t>(m_devices.size());
  header.digests = static_cast<std::uint32_t>(digests.size());
  header.entries = entries.size();
  std::string bytes;
  bytes.reserve(sizeof header + m_devices.size() * sizeof(std::uint64_t) + digests.size() * sizeof(Digest) +
                entries.size() * sizeof(Entry));
  append_raw(bytes, &header, 1);
  append_raw(bytes, m_devices.data(), m_devices.size());
  append_raw(bytes, digests.data(), digests.size());
  append_raw(bytes, entries.data(), entries.size());
  KIVO_TRY_VOID(platform::fs::atomic_write(m_file, bytes));
  m_changed = false;
  return {};
}

StatIndexScope::StatIndexScope(StatIndex& index) : m_previous(t_current) { t_current = &index; }

StatIndexScope::~StatIndexScope() { t_current = m_previous; }

StatIndex* current_stat_index() { return t_current; }

ActiveStatIndex::ActiveStatIndex(std::filesystem::path file)
    : m_index(std::make_unique<StatIndex>(StatIndex::load(std::move(file)))),
      m_scope(std::make_unique<StatIndexScope>(*m_index)) {}

}  // namespace kivo::hash
