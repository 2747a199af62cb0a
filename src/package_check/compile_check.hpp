#pragma once

#include <cstdint>
#include <filesystem>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"

namespace kivo::package_check {

// Compiles the agents and skills of `dir` for every harness target its own
// `kivo.toml` configures (`kivo.local.toml` plays no part), in a staged copy
// inside a fresh folder of the system's temporary directory that is removed
// on every way out; nothing is written in `dir`. Returns the diagnostics of
// the compilation; error-level ones do not fail it. `verbosity` 0 leaves
// out the lossiness and launcher-only reports, 1 gives a one-line summary of
// the launcher-only fields, 2 one line per item and field.
Result<Diagnostics> compile_check(const std::filesystem::path& dir, std::uint8_t verbosity);

}  // namespace kivo::package_check
