#pragma once

#include <filesystem>

namespace kivo::paths {

// `path` made absolute and resolved as creating it would resolve it: every
// existing component's symbolic links followed (dangling ones too), "." and
// ".." applied in order, and the part that does not exist yet appended as
// plain names. For checking where a write would land before it happens.
std::filesystem::path resolve_as_created(const std::filesystem::path& path);

// Whether `inner` equals `outer` or lies below it, compared component by
// component (both as `resolve_as_created` gives them).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace kivo::paths
