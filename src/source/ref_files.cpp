#include "source/ref_files.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace kivo::source {
namespace {

namespace pfs = platform::fs;

// Beyond these the cache entry is no clone of ours; git lists it.
constexpr std::size_t k_max_refs = 20000;
constexpr std::size_t k_max_depth = 32;
constexpr std::uint64_t k_max_packed_bytes = std::uint64_t{16} << 20;
constexpr std::uint64_t k_max_index_objects = std::uint64_t{4} << 20;
constexpr std::size_t k_id_size = 40;

// A ref: its id, or the ref it names.
struct Ref {
  std::string id;
  std::string target;
};

bool is_id(std::string_view text) {
  return text.size() == k_id_size &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

// One folder or file name of a ref, in the narrow form our clones hold:
// anything git might refuse, skip or read another way (a leading dot, a
// `.lock`, "..", a trailing dot, any other character) is a doubt.
bool is_plain_component(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.ends_with(".lock") ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '+';
  });
}

// "refs/" and one or more plain components.
bool is_plain_ref_name(std::string_view name) {
  if (!name.starts_with("refs/")) {
    return false;
  }
  name.remove_prefix(5);
  while (true) {
    std::size_t slash = name.find('/');
    if (!is_plain_component(name.substr(0, slash))) {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    name.remove_prefix(slash + 1);
  }
}

// The repository keeps its refs as loose files and a `packed-refs` file,
// its objects with SHA-1 names, all in its own folders, and its
// configuration includes no other file that could say otherwise.
bool stores_plainly(const std::filesystem::path& git_dir) {
  for (const char* name : {"reftable", "commondir", "objects/info/alternates", "objects/pack/multi-pack-index"}) {
    std::error_code ec;
    if (pfs::lstat_entry(git_dir / name, ec).kind != pfs::EntryKind::missing || ec) {
      return false;
    }
  }
  Result<std::string> config = pfs::read_capped_file(git_dir / "config", 64 * 1024);
  if (!config) {
    return false;
  }
  std::string lowered = text::ascii_lower(*config);
  if (lowered.find("refstorage") != std::string::npos || lowered.find("objectformat") != std::string::npos) {
    return false;
  }
  std::string_view rest = lowered;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = text::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("[include")) {
      return false;
    }
  }
  return true;
}

// A loose ref's file: exactly an id and a line break, or "ref: ", a name
// and a line break.
std::optional<Ref> read_loose(const std::filesystem::path& path) {
  Result<std::string> text = pfs::read_capped_file(path, 4096);
  if (!text || !text->ends_with('\n')) {
    return std::nullopt;
  }
  std::string_view body(*text);
  body.remove_suffix(1);
  if (body.starts_with("ref: ")) {
    body.remove_prefix(5);
    return is_plain_ref_name(body) ? std::optional<Ref>(Ref{{}, std::string(body)}) : std::nullopt;
  }
  return is_id(body) ? std::optional<Ref>(Ref{std::string(body), {}}) : std::nullopt;
}

bool read_loose_dir(const std::filesystem::path& dir, const std::string& prefix, std::size_t depth,
                    std::map<std::string, Ref>& refs) {
  if (depth > k_max_depth) {
    return false;
  }
  Result<std::vector<pfs::ListedEntry>> entries = pfs::list_dir_entries(dir);
  if (!entries) {
    return false;
  }
  for (const pfs::ListedEntry& entry : *entries) {
    if (entry.error || !is_plain_component(entry.name) || refs.size() >= k_max_refs) {
      return false;
    }
    const std::string name = prefix + entry.name;
    if (entry.stat.kind == pfs::EntryKind::directory) {
      if (!read_loose_dir(dir / entry.name, name + '/', depth + 1, refs)) {
        return false;
      }
      continue;
    }
    if (entry.stat.kind != pfs::EntryKind::regular) {
      return false;
    }
    std::optional<Ref> ref = read_loose(dir / entry.name);
    if (!ref) {
      return false;
    }
    refs.emplace(name, std::move(*ref));
  }
  return true;
}

// `packed-refs`: its header, then "<id> <name>" lines, each maybe followed
// by the "^<id>" line of the commit an annotated tag peels to.
bool read_packed(const std::filesystem::path& path, std::map<std::string, Ref>& refs) {
  std::error_code ec;
  pfs::EntryStat st = pfs::lstat_entry(path, ec);
  if (ec) {
    return false;
  }
  if (st.kind == pfs::EntryKind::missing) {
    return true;
  }
  if (st.kind != pfs::EntryKind::regular) {
    return false;
  }
  Result<std::string> text = pfs::read_capped_file(path, k_max_packed_bytes);
  if (!text || (!text->empty() && !text->ends_with('\n'))) {
    return false;
  }
  std::string_view rest = *text;
  bool first = true;
  bool after_ref = false;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (first) {
      first = false;
      if (!line.starts_with("# pack-refs with:")) {
        return false;
      }
      continue;
    }
    if (line.starts_with('^')) {
      if (!after_ref || !is_id(line.substr(1))) {
        return false;
      }
      after_ref = false;
      continue;
    }
    if (line.size() <= k_id_size + 1 || line[k_id_size] != ' ' || !is_id(line.substr(0, k_id_size))) {
      return false;
    }
    std::string_view name = line.substr(k_id_size + 1);
    if (!is_plain_ref_name(name) || refs.size() >= k_max_refs ||
        !refs.emplace(std::string(name), Ref{std::string(line.substr(0, k_id_size)), {}}).second) {
      return false;
    }
    after_ref = true;
  }
  return true;
}

// A name that is also a folder of another ("refs/tags/a" and
// "refs/tags/a/b"): git would have to choose.
bool has_folder_clash(const std::map<std::string, Ref>& refs) {
  for (const auto& [name, ref] : refs) {
    for (std::size_t slash = name.find('/', 5); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      if (refs.contains(name.substr(0, slash))) {
        return true;
      }
    }
  }
  return false;
}

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// The sorted object names of a version 2 pack index.
std::optional<std::string> index_names(const std::filesystem::path& path) {
  Result<pfs::OpenedFile> file = pfs::open_regular(path, pfs::FinalLink::refuse);
  if (!file) {
    return std::nullopt;
  }
  std::array<unsigned char, 8 + 256 * 4> head{};
  if (!pfs::read_exact_at(file->handle, reinterpret_cast<char*>(head.data()), head.size(), 0, path) ||
      std::memcmp(head.data(), "\377tOc", 4) != 0 || big_endian(head.data() + 4) != 2) {
    return std::nullopt;
  }
  const std::uint64_t count = big_endian(head.data() + 8 + 255 * 4);
  // Names, checksums and offsets, then the two trailing checksums.
  if (count > k_max_index_objects || file->size < head.size() + count * 28 + 40) {
    return std::nullopt;
  }
  std::string names(count * 20, '\0');
  if (!pfs::read_exact_at(file->handle, names.data(), names.size(), head.size(), path)) {
    return std::nullopt;
  }
  return names;
}

std::string binary_id(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  }
  return out;
}

// Whether every object of `ids` is in the repository, loose or in a pack
// git would use (one whose `.pack` stands beside its `.idx`).
bool has_objects(const std::filesystem::path& git_dir, const std::set<std::string>& ids) {
  const std::filesystem::path objects = git_dir / "objects";
  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    std::error_code ec;
    pfs::EntryKind kind = pfs::lstat_entry(objects / id.substr(0, 2) / id.substr(2), ec).kind;
    if (ec || (kind != pfs::EntryKind::regular && kind != pfs::EntryKind::missing)) {
      return false;
    }
    if (kind == pfs::EntryKind::missing) {
      missing.push_back(binary_id(id));
    }
  }
  if (missing.empty()) {
    return true;
  }
  const std::filesystem::path packs = objects / "pack";
  Result<std::vector<pfs::ListedEntry>> entries = pfs::list_dir_entries(packs);
  if (!entries) {
    return false;
  }
  std::set<std::string> names;
  for (const pfs::ListedEntry& entry : *entries) {
    if (entry.error) {
      return false;
    }
    if (entry.stat.kind == pfs::EntryKind::regular) {
      names.insert(entry.name);
    }
  }
  for (const std::string& name : names) {
    if (!name.ends_with(".idx") || !names.contains(name.substr(0, name.size() - 4) + ".pack")) {
      continue;
    }
    std::optional<std::string> table = index_names(packs / name);
    if (!table) {
      return false;
    }
    const std::size_t count = table->size() / 20;
    std::erase_if(missing, [&](const std::string& id) {
      std::size_t low = 0;
      std::size_t high = count;
      while (low < high) {
        std::size_t mid = low + (high - low) / 2;
        int order = std::memcmp(table->data() + mid * 20, id.data(), 20);
        if (order == 0) {
          return true;
        }
        if (order < 0) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      return false;
    });
    if (missing.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> refs_from_files(const std::filesystem::path& git_dir) {
  if (!stores_plainly(git_dir)) {
    return std::nullopt;
  }
  std::map<std::string, Ref> refs;
  if (!read_packed(git_dir / "packed-refs", refs)) {
    return std::nullopt;
  }
  std::map<std::string, Ref> loose;
  std::error_code ec;
  if (pfs::lstat_entry(git_dir / "refs", ec).kind != pfs::EntryKind::directory || ec ||
      !read_loose_dir(git_dir / "refs", "refs/", 0, loose)) {
    return std::nullopt;
  }
  // A loose ref stands over the packed one of its name.
  for (auto& [name, ref] : loose) {
    refs.insert_or_assign(name, std::move(ref));
  }
  if (refs.size() > k_max_refs || has_folder_clash(refs)) {
    return std::nullopt;
  }
  std::set<std::string> ids;
  std::string listed;
  for (const auto& [name, ref] : refs) {
    const std::string* id = &ref.id;
    if (!ref.target.empty()) {
      auto target = refs.find(ref.target);
      if (target == refs.end() || !target->second.target.empty()) {
        return std::nullopt;
      }
      id = &target->second.id;
    }
    ids.insert(*id);
    listed += *id + ' ' + name + ' ' + ref.target + '\n';
  }
  if (!has_objects(git_dir, ids)) {
    return std::nullopt;
  }
  return listed;
}

}  // namespace kivo::source
