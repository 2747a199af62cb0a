#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo::harness::probe {

// Where the harness program `name` is installed: the bare name looked up
// on PATH (an executable regular file), or none.
std::optional<std::filesystem::path> find_harness_program(std::string_view name);

}  // namespace kivo::harness::probe
