/*
 * Finds a harness program by passing its bare name to the platform's PATH search.
 */
#include "harness/program_lookup.hpp"

#include "platform/process/path_lookup.hpp"

namespace kivo::harness::probe {

std::optional<std::filesystem::path> find_harness_program(std::string_view name) {
  return platform::process::find_on_path(name);
}

}  // namespace kivo::harness::probe
