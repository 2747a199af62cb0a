#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/result.hpp"

// The checks of a source package before it is published: what would
// trouble the projects that depend on it.
namespace kivo::package_check {

// What the source package checks found: finished message texts (several
// lines joined by "\n", none at the end) in the order the checks ran, and
// the numbers of distinct agent and skill names.
struct PackageScan {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::uint64_t agents = 0;
  std::uint64_t skills = 0;
};

// Examines the source package at `package_dir` for what would trouble its
// consumers: engine requirements, every agent and skill, the `skills`
// folder, emptiness, then the skills the agents reference (resolving the
// package's own dependencies, which may fetch into the per-user source
// cache). Prints nothing and writes nothing in the package. Fails only when
// item discovery fails or an existing `skills` folder cannot be listed.
Result<PackageScan> scan_source_package(const std::filesystem::path& package_dir);

}  // namespace kivo::package_check
