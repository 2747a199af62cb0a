#include "hash/tree_digest.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "hash/checksum.hpp"
#include "hash/stat_index.hpp"
#include "platform/fs/entry.hpp"
#include "platform/process/allocator.hpp"
#include "platform/process/threads.hpp"

namespace kivo::hash {
namespace {

// Kinds and names end with a NUL, which no name holds.
constexpr std::string_view k_folder = "d";
constexpr std::string_view k_file = "f";

// A tree whose first folders have shown more folders than this is listed on
// several threads; a smaller one on the caller's alone, which costs it
// nothing. Its folders are listed and its files hashed ahead of the walk,
// which feeds the digest from what was listed. Starting and ending the
// threads costs about a millisecond here, what listing a hundred small
// folders takes.
constexpr std::size_t k_threaded_after = 128;
// Threads listing a tree, the caller's among them: the work is system calls,
// and more threads gain little.
constexpr std::size_t k_max_threads = 8;
// Entries listed and not yet fed at most, so that a large tree is not held
// whole.
constexpr std::size_t k_max_ahead = 8192;

struct Folder;

// An entry of a folder as the walk meets it.
struct Item {
  enum class Kind : std::uint8_t { folder, file, odd, failed };
  std::string name;
  Kind kind = Kind::odd;
  Digest digest{};                 // a file's
  std::unique_ptr<Folder> folder;  // a folder's
};

// A folder of the tree, its entries in the order the walk meets them up to
// the first that ends it (a name with a line break, a link or other odd
// entry, an entry that fails): what follows is never read.
struct Folder {
  enum class State : std::uint8_t { pending, claimed, listed };

  Folder(std::filesystem::path at, std::string below_root) : path(std::move(at)), relative(std::move(below_root)) {}

  std::filesystem::path path;  // joined as a walk from the root joins it
  std::string relative;        // below the root, '/'-joined
  std::vector<Item> items;
  std::optional<AppError> failure;  // of the listing, or of the last item
  std::exception_ptr thrown;        // after the items
  State state = State::pending;     // guarded by the walk
};

// Whether the folder at `a` comes before the one at `b` in the walk: by the
// bytes of their names level by level, a folder before what it holds.
bool walked_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      if (a[i] == '/' || b[i] == '/') {
        return a[i] == '/';
      }
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
  }
  return a.size() < b.size();
}

struct WalkedBefore {
  bool operator()(const Folder* a, const Folder* b) const { return walked_before(a->relative, b->relative); }
};

// Lists `folder`: its entries sorted by name, the excluded names left out at
// the root, each file's digest taken.
void list_folder(Folder& folder, std::span<const std::string_view> excluded) {
  try {
    Result<std::vector<platform::fs::ListedEntry>> listed = platform::fs::list_dir_entries(folder.path);
    if (!listed) {
      folder.failure.emplace(std::move(listed).error());
      return;
    }
    std::vector<platform::fs::ListedEntry>& entries = *listed;
    std::sort(entries.begin(), entries.end(),
              [](const platform::fs::ListedEntry& a, const platform::fs::ListedEntry& b) { return a.name < b.name; });
    folder.items.reserve(entries.size());
    for (platform::fs::ListedEntry& entry : entries) {
      if (folder.relative.empty() && std::find(excluded.begin(), excluded.end(), entry.name) != excluded.end()) {
        continue;
      }
      Item item;
      if (platform::fs::has_line_break(entry.name)) {
        item.kind = Item::Kind::odd;
      } else if (entry.error || entry.stat.kind == platform::fs::EntryKind::missing) {
        folder.failure.emplace(platform::fs::listed_stat(entry, folder.path / entry.name).error());
        item.kind = Item::Kind::failed;
      } else if (entry.stat.kind == platform::fs::EntryKind::directory) {
        item.kind = Item::Kind::folder;
        item.folder = std::make_unique<Folder>(
            folder.path / entry.name, folder.relative.empty() ? entry.name : folder.relative + "/" + entry.name);
      } else if (entry.stat.kind == platform::fs::EntryKind::regular) {
        // The path is built only for a file the stat index does not know.
        std::optional<Digest> known = known_digest(entry.stat);
        if (!known) {
          Result<Digest> read = file_digest(folder.path / entry.name, entry.stat);
          if (read) {
            known = *read;
          } else {
            folder.failure.emplace(std::move(read).error());
          }
        }
        item.kind = known ? Item::Kind::file : Item::Kind::failed;
        item.digest = known.value_or(Digest{});
      }
      item.name = std::move(entry.name);
      const bool ends = item.kind == Item::Kind::odd || item.kind == Item::Kind::failed;
      folder.items.push_back(std::move(item));
      if (ends) {
        break;
      }
    }
  } catch (...) {
    folder.thrown = std::current_exception();
  }
}

// The folders of one tree, listed as the walk reaches them; once the tree
// shows itself large, also by threads that list the folders the walk will
// reach soonest. Threads are stopped and joined before the folders go.
class Walk {
 public:
  Walk(const std::filesystem::path& root, std::span<const std::string_view> excluded)
      : m_root(std::make_unique<Folder>(root, std::string())), m_excluded(excluded) {
    m_pending.insert(m_root.get());
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_work.notify_all();
    m_threads.join();
  }

  Folder& root() { return *m_root; }

  // Has `folder` listed: here, unless a thread has taken it.
  void reach(Folder& folder) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (folder.state == Folder::State::pending) {
      m_pending.erase(&folder);
      folder.state = Folder::State::claimed;
      lock.unlock();
      list_folder(folder, m_excluded);
      lock.lock();
      listed(folder);
      if (!m_started && m_found > k_threaded_after) {
        m_started = true;
        lock.unlock();
        start_threads();
      }
      return;
    }
    m_ready.wait(lock, [&] { return folder.state == Folder::State::listed; });
  }

  // `folder` has been fed: its entries no longer count as listed ahead.
  void fed(const Folder& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool blocked = m_ahead >= k_max_ahead;
    m_ahead -= folder.items.size();
    if (blocked && m_ahead < k_max_ahead) {
      m_work.notify_all();
    }
  }

 private:
  // Under the lock. A subfolder that cannot be queued stays pending, for the
  // walk to list when it reaches it.
  void listed(Folder& folder) noexcept {
    folder.state = Folder::State::listed;
    m_ahead += folder.items.size();
    try {
      for (Item& item : folder.items) {
        if (item.folder) {
          m_pending.insert(item.folder.get());
          ++m_found;
        }
      }
    } catch (const std::bad_alloc&) {
      // Listed by the walk itself.
    }
  }

  // One thread per core at most; "KIVO_WALK_THREADS" sets the count in place
  // of the cores.
  void start_threads() {
    const std::size_t threads = platform::process::thread_count(k_max_threads, "KIVO_WALK_THREADS");
    if (threads < 2) {
      return;
    }
    platform::process::limit_thread_heaps(2);
    StatIndex* index = current_stat_index();
    m_threads.start(threads - 1, [this, index] { work(index); });
  }

  // What each thread runs: the pending folder the walk reaches first, while
  // not too much is listed ahead.
  void work(StatIndex* index) {
    std::optional<StatIndexScope> scope;
    if (index != nullptr) {
      scope.emplace(*index);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_work.wait(lock, [&] { return m_stopping || (!m_pending.empty() && m_ahead < k_max_ahead); });
      if (m_stopping) {
        return;
      }
      Folder& folder = **m_pending.begin();
      m_pending.erase(m_pending.begin());
      folder.state = Folder::State::claimed;
      lock.unlock();
      list_folder(folder, m_excluded);
      lock.lock();
      const std::size_t found = m_found;
      listed(folder);
      m_ready.notify_all();
      if (m_found > found + 1) {
        m_work.notify_all();
      } else if (m_found == found + 1) {
        m_work.notify_one();
      }
    }
  }

  std::unique_ptr<Folder> m_root;
  std::span<const std::string_view> m_excluded;
  std::mutex m_mutex;
  std::condition_variable m_ready;  // a folder listed
  std::condition_variable m_work;   // a folder to list, or the end
  std::set<Folder*, WalkedBefore> m_pending;
  std::size_t m_found = 0;
  std::size_t m_ahead = 0;
  bool m_started = false;
  bool m_stopping = false;
  platform::process::ThreadGroup m_threads;
};

// Feeds `folder` and what it holds, depth first; each folder and file fed
// goes to `listed_out` too, when given. What is fed is let go.
template <class Entry>
Result<bool> feed(Walk& walk, TreeDigest& digest, Folder& folder, std::vector<Entry>* listed_out) {
  walk.reach(folder);
  for (Item& item : folder.items) {
    switch (item.kind) {
      case Item::Kind::odd:
        return false;
      case Item::Kind::failed:
        return std::move(*folder.failure);
      case Item::Kind::folder: {
        digest.folder(item.folder->relative);
        if (listed_out != nullptr) {
          listed_out->push_back(Entry{item.folder->relative, std::nullopt});
        }
        KIVO_TRY(bool plain, feed(walk, digest, *item.folder, listed_out));
        if (!plain) {
          return false;
        }
        item.folder.reset();
        break;
      }
      case Item::Kind::file: {
        std::string relative = folder.relative.empty() ? std::move(item.name) : folder.relative + "/" + item.name;
        digest.file(relative, item.digest);
        if (listed_out != nullptr) {
          listed_out->push_back(Entry{std::move(relative), item.digest});
        }
        break;
      }
    }
  }
  walk.fed(folder);
  std::vector<Item>().swap(folder.items);
  if (folder.thrown) {
    std::rethrow_exception(folder.thrown);
  }
  if (folder.failure) {
    return std::move(*folder.failure);
  }
  return true;
}

}  // namespace

Result<TreeDigest> TreeDigest::start() {
  KIVO_TRY(Sha256Stream stream, Sha256Stream::start());
  return TreeDigest(std::move(stream));
}

void TreeDigest::folder(std::string_view relative) {
  m_stream.update(k_folder);
  m_stream.update(std::string_view("\0", 1));
  m_stream.update(relative);
  m_stream.update(std::string_view("\0", 1));
}

void TreeDigest::file(std::string_view relative, const Digest& digest) {
  m_stream.update(k_file);
  m_stream.update(std::string_view("\0", 1));
  m_stream.update(relative);
  m_stream.update(std::string_view("\0", 1));
  m_stream.update(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Digest TreeDigest::finish() { return m_stream.finish(); }

Result<std::optional<Digest>> tree_digest(const std::filesystem::path& root,
                                          std::span<const std::string_view> excluded) {
  KIVO_TRY(TreeDigest digest, TreeDigest::start());
  Walk walk(root, excluded);
  KIVO_TRY(bool plain, feed<TreeListing::Entry>(walk, digest, walk.root(), nullptr));
  if (!plain) {
    return std::optional<Digest>();
  }
  return std::optional<Digest>(digest.finish());
}

Result<std::optional<TreeListing>> tree_listing(const std::filesystem::path& root) {
  KIVO_TRY(TreeDigest digest, TreeDigest::start());
  TreeListing listing;
  Walk walk(root, {});
  KIVO_TRY(bool plain, feed(walk, digest, walk.root(), &listing.m_entries));
  if (!plain) {
    return std::optional<TreeListing>();
  }
  listing.m_digest = digest.finish();
  std::sort(listing.m_entries.begin(), listing.m_entries.end(),
            [](const TreeListing::Entry& a, const TreeListing::Entry& b) { return a.path < b.path; });
  // Kept while the plan is made, one entry per file of the package.
  listing.m_entries.shrink_to_fit();
  return std::optional<TreeListing>(std::move(listing));
}

namespace {

std::string_view below_root(std::string_view relative) {
  while (relative.starts_with("./")) {
    relative.remove_prefix(2);
  }
  return relative == "." ? std::string_view() : relative;
}

}  // namespace

const TreeListing::Entry* TreeListing::find(std::string_view path) const {
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                             [](const Entry& entry, std::string_view wanted) { return entry.path < wanted; });
  return at != m_entries.end() && at->path == path ? &*at : nullptr;
}

std::optional<std::string> TreeListing::dir_checksum(std::string_view relative,
                                                     std::span<const std::string_view> excluded) const {
  relative = below_root(relative);
  std::string prefix;
  if (!relative.empty()) {
    const Entry* folder = find(relative);
    if (folder == nullptr || folder->digest) {
      return std::nullopt;
    }
    prefix = std::string(relative) + "/";
  }
  std::vector<FileEntry> files;
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), prefix,
                             [](const Entry& entry, const std::string& wanted) { return entry.path < wanted; });
  for (; at != m_entries.end() && at->path.starts_with(prefix); ++at) {
    if (!at->digest) {
      continue;
    }
    std::string_view inner = std::string_view(at->path).substr(prefix.size());
    std::string_view first = inner.substr(0, inner.find('/'));
    if (std::find(excluded.begin(), excluded.end(), first) != excluded.end()) {
      continue;
    }
    files.emplace_back(std::string(inner), checksum_text(*at->digest));
  }
  Result<std::string> checksum = hash_entries(std::move(files));
  if (!checksum) {
    return std::nullopt;
  }
  return std::move(checksum).value();
}

std::optional<std::string> TreeListing::file_checksum(std::string_view relative) const {
  std::optional<Digest> digest = file_digest(relative);
  if (!digest) {
    return std::nullopt;
  }
  return checksum_text(*digest);
}

std::optional<Digest> TreeListing::file_digest(std::string_view relative) const {
  const Entry* file = find(below_root(relative));
  if (file == nullptr) {
    return std::nullopt;
  }
  return file->digest;
}

}  // namespace kivo::hash
