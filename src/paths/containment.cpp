#include "paths/containment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs/name_changes.hpp"

namespace kivo::paths {

// The resolution of every absolute path taken so far, by its components
// joined with '/' ("." and empty ones left out, as they change nothing),
// valid while the count of name changes stays `changes`.
struct ResolvedFolders::Memo {
  // How far a resolution has come: what the components taken so far
  // resolve to. While `existing`, `result` exists and holds no link, "."
  // or "..": its parent is the real one.
  struct Resolution {
    std::filesystem::path result;
    bool existing = true;
    int hops = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::uint64_t changes = 0;
  std::unordered_map<std::string, Resolution, TextHash, std::equal_to<>> known;

  // What the absolute path `text` resolves to, as text.
  std::string resolve(std::string_view text);
};

namespace {

using Resolution = ResolvedFolders::Memo::Resolution;

// Past this many links the system refuses the path itself (ELOOP).
constexpr int k_max_link_hops = 40;

// Queues the components of `path` so that the first comes out first.
void push_components(std::vector<std::filesystem::path>& pending, const std::filesystem::path& path) {
  std::filesystem::path relative = path.relative_path();
  std::vector<std::filesystem::path> names(relative.begin(), relative.end());
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

// Takes the components of `pending` (the last one first) into `at`.
void resolve_pending(Resolution& at, std::vector<std::filesystem::path>& pending) {
  while (!pending.empty()) {
    std::filesystem::path name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      // Below `result` nothing exists yet: the name ".." leaves was made by
      // the same creation, so it is undone by name.
      at.result = at.result.parent_path();
      if (!at.existing) {
        std::error_code ec;
        at.existing = std::filesystem::exists(std::filesystem::symlink_status(at.result, ec));
      }
      continue;
    }
    std::filesystem::path next = at.result / name;
    if (!at.existing) {
      at.result = std::move(next);
      continue;
    }
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::symlink_status(next, ec);
    if (ec || !std::filesystem::exists(status)) {
      at.result = std::move(next);
      at.existing = false;
      continue;
    }
    if (std::filesystem::is_symlink(status) && at.hops < k_max_link_hops) {
      std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (!ec) {
        ++at.hops;
        // A dangling link is followed too: creating through it would land
        // where it points.
        if (target.is_absolute()) {
          at.result = target.root_path();
        }
        push_components(pending, target);
        continue;
      }
    }
    at.result = std::move(next);
  }
}

// `path` made absolute; none when the current folder cannot be read.
std::optional<std::filesystem::path> absolute_of(const std::filesystem::path& path) {
  if (path.is_absolute()) {
    return path;
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    return std::nullopt;
  }
  return cwd / path;
}

// Calls `take` with each name of a path's text, in order: the
// names its iteration gives, without the empty ones.
template <typename Take>
void for_each_name(std::string_view text, Take&& take) {
  while (!text.empty()) {
    std::size_t end = text.find('/');
    std::string_view name = text.substr(0, end);
    if (!name.empty()) {
      take(name);
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

thread_local ResolvedFolders::Memo* t_memo = nullptr;

}  // namespace

std::string ResolvedFolders::Memo::resolve(std::string_view text) {
  if (std::uint64_t now = platform::fs::name_changes(); now != changes) {
    known.clear();
    changes = now;
  }
  // Most paths asked for are asked again, and are their own key: no empty
  // or "." component, no separator at the end.
  const bool own_key = text.size() > 1 && text.front() == '/' && text.back() != '/' &&
                       text.find("//") == std::string_view::npos && text.find("/./") == std::string_view::npos &&
                       !text.ends_with("/.");
  if (own_key) {
    if (auto found = known.find(text); found != known.end()) {
      return found->second.result.native();
    }
  }
  // The key and the names are cut from the text itself: building a path
  // object for each component costs more than the lookups it leads to.
  std::string key = "/";
  key.reserve(text.size() + 1);
  const auto most = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) + 1;
  std::vector<std::string_view> names;
  std::vector<std::size_t> ends;
  names.reserve(most);
  ends.reserve(most);
  // The root's own separators give only empty names.
  for_each_name(text, [&](std::string_view name) {
    if (name == ".") {
      return;
    }
    if (key.back() != '/') {
      key.push_back('/');
    }
    key.append(name);
    names.push_back(name);
    ends.push_back(key.size());
  });
  // The longest part already resolved, then the rest one component at a
  // time: taking a component leaves the same state however one got there.
  std::size_t taken = names.size();
  const Resolution* start = nullptr;
  for (; taken > 0; --taken) {
    auto found = known.find(std::string_view(key).substr(0, ends[taken - 1]));
    if (found != known.end()) {
      start = &found->second;
      break;
    }
  }
  if (start != nullptr && taken == names.size()) {
    return start->result.native();
  }
  Resolution at = start != nullptr ? *start : Resolution{std::filesystem::path("/"), true, 0};
  std::vector<std::filesystem::path> pending;
  for (; taken < names.size(); ++taken) {
    pending.emplace_back(names[taken]);
    resolve_pending(at, pending);
    known.insert_or_assign(key.substr(0, ends[taken]), at);
  }
  return at.result.native();
}

ResolvedFolders::ResolvedFolders() : m_previous(t_memo), m_memo(std::make_unique<Memo>()) {
  m_memo->changes = platform::fs::name_changes();
  t_memo = m_memo.get();
}

ResolvedFolders::~ResolvedFolders() { t_memo = m_previous; }

bool ResolvedFolders::active() { return t_memo != nullptr; }

std::filesystem::path resolve_as_created(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> absolute = absolute_of(path);
  if (!absolute) {
    return path.lexically_normal();
  }
  std::vector<std::filesystem::path> pending;
  push_components(pending, *absolute);
  Resolution at{absolute->root_path(), true, 0};
  resolve_pending(at, pending);
  return std::move(at.result);
}

namespace {

// The next name of `text` from `at` on, the empty ones skipped; empty at
// the end.
std::string_view next_name(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == '/') {
    ++at;
  }
  std::size_t end = text.find('/', at);
  end = end == std::string_view::npos ? text.size() : end;
  std::string_view name = text.substr(at, end - at);
  at = end;
  return name;
}

// `lies_within` of two paths' texts.
bool text_lies_within(std::string_view inner, std::string_view outer) {
  const bool in_rooted = inner.starts_with('/');
  const bool out_rooted = outer.starts_with('/');
  if (out_rooted && !in_rooted) {
    return false;
  }
  if (in_rooted && !out_rooted) {
    // The root of `inner` meets the first name of `outer`, if any.
    return outer.empty();
  }
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  for (;;) {
    std::string_view name = next_name(outer, out_at);
    if (name.empty()) {
      return true;
    }
    if (next_name(inner, in_at) != name) {
      return false;
    }
  }
}

}  // namespace

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Component by component, as the paths' own iteration gives them: the
  // root first, then the names, the empty ones skipped.
  return text_lies_within(inner.native(), outer.native());
}

std::string Escape::message(std::string_view what) const {
  return fmt::format("{} lies in {} which is outside {}", what, resolved.string(), bound.string());
}

std::optional<Escape> find_escape(const std::filesystem::path& project_root, const std::filesystem::path& root,
                                  const std::filesystem::path& path) {
  // `drop_last`: the folder holding `given`, as its parent_path() names it.
  auto resolve = [](const std::filesystem::path& given, bool drop_last) -> std::string {
    if (t_memo != nullptr && given.is_absolute()) {
      std::string_view text = given.native();
      if (drop_last) {
        // Up to the last separator, and none of the ones before it: "/a/b"
        // of "/a/b/c", and of "/a/b/" too.
        text = text.substr(0, text.rfind('/'));
        while (text.size() > 1 && text.back() == '/') {
          text.remove_suffix(1);
        }
      }
      return t_memo->resolve(text);
    }
    const std::filesystem::path taken = drop_last ? given.parent_path() : given;
    std::optional<std::filesystem::path> absolute = t_memo != nullptr ? absolute_of(taken) : std::nullopt;
    return absolute ? t_memo->resolve(absolute->native()) : resolve_as_created(taken).native();
  };
  const std::string project = resolve(project_root, false);
  const std::string bound = resolve(root, false);
  std::string folder = resolve(path, true);
  if (!text_lies_within(folder, project) || !text_lies_within(bound, project)) {
    return Escape{std::filesystem::path(std::move(folder)), project_root};
  }
  if (!text_lies_within(folder, bound)) {
    return Escape{std::filesystem::path(std::move(folder)), root};
  }
  return std::nullopt;
}

}  // namespace kivo::paths
