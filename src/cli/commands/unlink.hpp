#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::cli::unlink {

// Drops from `targets`, in place and keeping the order of the rest, every
// entry that names `target` (a target directory as `config::parse_target`
// gives it): ".claude", ".claude/" and "Claude" all name ".claude". The
// caller compares the lengths to learn whether anything matched.
void drop_target_entries(std::vector<std::string>& targets, std::string_view target);

}  // namespace kivo::cli::unlink
