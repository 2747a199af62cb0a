#pragma once

#include "cli/args/maintenance_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::doctor {

// `kivo doctor`: checks the manifests, the lock, the canonical store, the
// harness targets, `.gitignore` and a legacy `.agents/`, and prints what
// it found as warnings and errors. Writes nothing and takes no lock.
// Returns 2 when it found an error, else 0; an error value only when the
// store's agents and skills cannot be listed.
Result<int> run(const args::DoctorArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::doctor
