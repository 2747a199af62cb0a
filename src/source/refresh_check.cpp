/*
 * Builds two maps from local ref name to id and compares them. The expected map comes from the
 * remote listing passed through the refspecs, the held one from the cached refs that lie where a
 * refspec stores. Equal maps are not enough: the tips gathered along with the first map must also
 * stand among the shallow boundaries. A doubt on the way returns false at once.
 */
#include "source/refresh_check.hpp"

#include "source/git.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kivo::source {
namespace {

// `src:dst`, both exact names or both folders ("refs/tags/" for
// "refs/tags/*").
struct Refspec {
  // For a folder, both names keep their final slash, so a prefix test on refs/tags/ cannot match
  // refs/tagsx.
  std::string src;
  std::string dst;
  bool folder = false;
};

// The refspecs that take branches or tags into refs; none for any other
// form (a negative or pattern refspec, a source the listing does not show).
std::optional<Refspec> read_refspec(std::string_view text) {
  // The plus sign allows updates that are not fast-forward; the comparison here asks only whether
  // ids are equal.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::size_t colon = text.find(':');
  // A negative refspec such as ^refs/heads/x has no colon and ends here.
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view src = text.substr(0, colon);
  std::string_view dst = text.substr(colon + 1);
  if ((!src.starts_with("refs/heads/") && !src.starts_with("refs/tags/")) || !dst.starts_with("refs/")) {
    return std::nullopt;
  }
  auto stars = [](std::string_view s) { return std::count(s.begin(), s.end(), '*'); };
  if (stars(src) == 0 && stars(dst) == 0) {
    return Refspec{std::string(src), std::string(dst), false};
  }
  if (stars(src) == 1 && stars(dst) == 1 && src.ends_with("/*") && dst.ends_with("/*")) {
    src.remove_suffix(1);
    dst.remove_suffix(1);
    return Refspec{std::string(src), std::string(dst), true};
  }
  return std::nullopt;
}

// Swaps the prefix: under the folders refs/heads/ and refs/remotes/origin/, refs/heads/a/b gives
// refs/remotes/origin/a/b.
std::optional<std::string> stored_as(const Refspec& spec, std::string_view name) {
  if (spec.folder) {
    if (name.size() > spec.src.size() && name.starts_with(spec.src)) {
      return spec.dst + std::string(name.substr(spec.src.size()));
    }
    return std::nullopt;
  }
  return name == spec.src ? std::optional<std::string>(spec.dst) : std::nullopt;
}

// Asks from the local side, so it also finds refs the remote no longer lists.
bool stores_at(const Refspec& spec, std::string_view local) {
  return spec.folder ? local.size() > spec.dst.size() && local.starts_with(spec.dst) : local == spec.dst;
}

// The lines are views into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

bool refresh_changes_nothing(std::string_view listing, const CachedRefs& cached) {
  // --tags takes every tag, beside the configured refspecs.
  std::vector<Refspec> specs = {Refspec{"refs/tags/", "refs/tags/", true}};
  for (const std::string& text : cached.refspecs) {
    std::optional<Refspec> spec = read_refspec(text);
    if (!spec) {
      return false;
    }
    specs.push_back(std::move(*spec));
  }

  // An annotated tag fills both maps under one name: refs/tags/v1 with the tag object's id, and
  // its refs/tags/v1^{} line with the id it peels to.
  std::map<std::string, std::string> listed;
  std::map<std::string, std::string> peeled;
  for (RemoteRefLine& line : parse_ls_remote(listing)) {
    if (line.id.empty()) {
      return false;
    }
    std::string_view name = line.name;
    if (name.ends_with("^{}")) {
      name.remove_suffix(3);
      if (!peeled.emplace(std::string(name), std::move(line.id)).second) {
        return false;
      }
    } else if (!listed.emplace(std::move(line.name), std::move(line.id)).second) {
      return false;
    }
  }

  // Where the fetch stores each listed ref, and the commits it fetches.
  std::map<std::string, std::string> expected;
  std::set<std::string> tips;
  for (const auto& [name, id] : listed) {
    bool fetched = false;
    for (const Refspec& spec : specs) {
      std::optional<std::string> local = stored_as(spec, name);
      if (!local) {
        continue;
      }
      // Two refspecs may store at one name while their ids agree; otherwise no single id can be
      // expected there.
      auto [at, fresh] = expected.emplace(std::move(*local), id);
      if (!fresh && at->second != id) {
        return false;
      }
      fetched = true;
    }
    if (fetched) {
      auto tip = peeled.find(name);
      tips.insert(tip != peeled.end() ? tip->second : id);
    }
  }
  // Without this, an empty listing and a repository with no stored refs would compare equal, and
  // with no tips to check the answer would be true.
  if (expected.empty()) {
    return false;
  }

  std::map<std::string, std::string> held;
  for (std::string_view line : lines_of(cached.refs)) {
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos || first == 0) {
      return false;
    }
    std::string_view id = line.substr(0, first);
    std::string_view rest = line.substr(first + 1);
    // A plain ref's line ends in a space with nothing after it, which gives an empty symref, as
    // does a missing second space.
    std::size_t second = rest.find(' ');
    std::string_view name = rest.substr(0, second);
    std::string_view symref = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    if (name.empty()) {
      return false;
    }
    // A symbolic ref (origin/HEAD) is neither stored nor pruned by the
    // fetch, unless it stands where the fetch stores a ref.
    if (!symref.empty()) {
      if (expected.contains(std::string(name))) {
        return false;
      }
      continue;
    }
    bool stored = std::any_of(specs.begin(), specs.end(), [&](const Refspec& spec) { return stores_at(spec, name); });
    if (stored && !held.emplace(std::string(name), std::string(id)).second) {
      return false;
    }
  }
  // Differs for a listed ref that is missing or moved locally, and for a local one no longer
  // listed.
  if (held != expected) {
    return false;
  }

  std::set<std::string_view> boundaries;
  for (std::string_view line : lines_of(cached.shallow)) {
    boundaries.insert(line);
  }
  return std::all_of(tips.begin(), tips.end(), [&](const std::string& tip) { return boundaries.contains(tip); });
}

}  // namespace kivo::source
