#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::paths {

// `path` made absolute and resolved as creating it would resolve it: every
// existing component's symbolic links followed (dangling ones too), "." and
// ".." applied in order, and the part that does not exist yet appended as
// plain names. For checking where a write would land before it happens.
std::filesystem::path resolve_as_created(const std::filesystem::path& path);

// Whether `inner` equals `outer` or lies below it, compared component by
// component (both as `resolve_as_created` gives them).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Where a path would lead out of the folder it must stay in.
struct Escape {
  // The path's folder, resolved as creating it would resolve it.
  std::filesystem::path resolved;
  // The folder it leaves, as given: the project root when it leads out of
  // the project, else the root it belongs to.
  std::filesystem::path bound;

  // "{what} lies in {resolved} which is outside {bound}".
  std::string message(std::string_view what) const;
};

// The one rule of every write, move and delete kivo makes in a project:
// `root` (the project root, or a folder such as ".claude" or ".kivo" below
// it), resolved as creating it would resolve it, lies within `project_root`
// resolved the same way, and so does the parent folder of `path` within
// `root`: no link on the way, nor the root itself, steers it elsewhere. The
// last component of `path` is never followed, so a link standing there is
// dealt with as the link itself. None when `path` may be used; run it right
// before the path is used.
std::optional<Escape> find_escape(const std::filesystem::path& project_root, const std::filesystem::path& root,
                                  const std::filesystem::path& path);

// For one command's run: while one lives on this thread, `find_escape`
// remembers where the folders it resolved lead (each folder on the way
// too), so that the many paths of one folder resolve it once and its
// subfolders from there. It forgets all of it whenever this process has
// renamed or removed anything, changed a folder's permissions or run a
// program since (`platform::fs::name_changes`): a link put where a folder
// was, by kivo or by a program it ran, is always seen.
class ResolvedFolders {
 public:
  ResolvedFolders();
  ResolvedFolders(const ResolvedFolders&) = delete;
  ResolvedFolders& operator=(const ResolvedFolders&) = delete;
  ~ResolvedFolders();

  // Whether one lives on this thread: a thread a command starts for its
  // work opens its own when the command's thread has one.
  static bool active();

  struct Memo;

 private:
  Memo* m_previous;
  std::unique_ptr<Memo> m_memo;
};

}  // namespace kivo::paths
