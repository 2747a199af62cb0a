#pragma once

#include <cstdint>

namespace kivo::platform::fs {

// A count of the changes this process has made that can change where a
// path leads: a rename, a removal, a change of a folder's permissions, or a
// program it ran (which may have done any of those). Making a new folder or
// regular file where nothing stood is none: a path through it resolves to
// the same place before and after. What remembers how paths resolve keeps
// this count and forgets when it moved.
std::uint64_t name_changes();

// Counts one change, made just now.
void note_name_change();

}  // namespace kivo::platform::fs
