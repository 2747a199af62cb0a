#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::harness::probe {

// The lines of a program's output: split at '\n', a '\r' before it
// dropped; a last line without '\n' counts, nothing follows a final '\n'.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes terminal escape sequences: each ESC with everything after it up
// to and including the next ASCII letter; with no letter, the rest.
std::string strip_ansi(std::string_view text);

}  // namespace kivo::harness::probe
