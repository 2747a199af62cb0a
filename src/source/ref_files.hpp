#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::source {

// What `git for-each-ref --format='%(objectname) %(refname) %(symref)'`
// prints in the repository whose git folder is `git_dir`, byte for byte,
// read from the repository's own files instead: the loose refs under
// `refs/` laid over those of `packed-refs`, in name order, a symbolic ref
// with the id of the ref it names. None on any doubt of what git would
// list: another ref storage or object format, a name git refuses or skips
// (a `.lock` among them), a file that is not exactly an id and a line
// break or a `ref: ` line, a symbolic ref to no ref, to one outside
// `refs/` or to another symbolic one, a link, a ref whose object is not
// in the repository (git leaves it out), too many refs, anything that
// cannot be read.
std::optional<std::string> refs_from_files(const std::filesystem::path& git_dir);

}  // namespace kivo::source
