/*
 * Turns a target root and destination recorded in a lock into a path under the project, or into a
 * refusal that can word itself. The root is judged first as bare text, before anything is joined.
 * Only then are project, root and destination joined and passed to `paths::find_escape`, whose
 * answer picks between the two outside kinds.
 */
#include "lock/recorded_path.hpp"

#include <fmt/format.h>

#include "paths/containment.hpp"
#include "paths/paths.hpp"

namespace kivo::lock {
namespace {

// Holds on each platform alike, so a lock gets the same answer wherever it is read. "C:tools"
// counts too, since a drive letter and colon suffice without a slash; an empty root does not
// count.
bool is_absolute_text(std::string_view text) {
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) {
    return true;
  }
  auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

// Compares whole pieces between separators: "a\.." is refused at its second piece, while "..a"
// passes.
bool has_parent_component(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (text.substr(start, end - start) == "..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string RecordedPathError::message() const {
  switch (kind) {
    case RecordedPathRefusal::AbsoluteRoot:
      return fmt::format("recorded target root `{}` is an absolute path; outputs must lie inside the project",
                         target_root);
    case RecordedPathRefusal::ParentComponent:
      return fmt::format("recorded target root `{}` has a `..` component; outputs must lie inside the project",
                         target_root);
    // Both outside kinds share the wording of `paths::Escape`, which needs `resolved` and `bound`;
    // the text refusals above leave those empty.
    case RecordedPathRefusal::OutsideProject:
    case RecordedPathRefusal::OutsideTarget:
      break;
  }
  return paths::Escape{resolved, bound}.message(fmt::format("recorded output `{}` of target `{}`", dest_path,
                                                            target_root));
}

Result<std::filesystem::path, RecordedPathError> check_recorded_path(const std::filesystem::path& project_root,
                                                                     std::string_view target_root,
                                                                     const types::DestPath& dest_path) {
  // Built only for a refusal: most outputs of every sync pass.
  auto refused = [&](RecordedPathRefusal kind) {
    return RecordedPathError{kind, std::string(target_root), dest_path.str(), {}, {}};
  };
  if (is_absolute_text(target_root)) {
    return refused(RecordedPathRefusal::AbsoluteRoot);
  }
  if (has_parent_component(target_root)) {
    return refused(RecordedPathRefusal::ParentComponent);
  }
  std::filesystem::path root = paths::join_forward_slash(project_root, target_root);
  std::filesystem::path joined = paths::join_forward_slash(root, dest_path.str());
  if (std::optional<paths::Escape> escape = paths::find_escape(project_root, root, joined)) {
    // The kind is settled before `bound` is moved out below.
    RecordedPathError refusal = refused(escape->bound == project_root ? RecordedPathRefusal::OutsideProject
                                                                      : RecordedPathRefusal::OutsideTarget);
    refusal.resolved = std::move(escape->resolved);
    refusal.bound = std::move(escape->bound);
    return refusal;
  }
  return joined;
}

}  // namespace kivo::lock
