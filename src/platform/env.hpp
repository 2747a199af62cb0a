#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::platform::env {

// The variable's value, or none when it is unset. Every read goes through
// here so tests can steer a spawned binary by its environment alone.
std::optional<std::string> get(const char* name);

// The value of a variable that names a folder, unchanged; none when it is
// unset, empty or only white space. An empty value must never become the
// current folder.
std::optional<std::string> get_folder(const char* name);

// True when the variable is set to exactly `expected`.
bool equals(const char* name, const char* expected);

// The variable read as an unsigned 64-bit decimal: digits only, after at
// most one leading '+'. None when unset, empty, a lone sign, holding any
// other character (white space included) or beyond the 64-bit range.
std::optional<std::uint64_t> get_unsigned(const char* name);

}  // namespace kivo::platform::env
