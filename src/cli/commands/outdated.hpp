#pragma once

#include <string>
#include <vector>

#include "cli/args/list_args.hpp"
#include "cli/output/result_records.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::outdated {

// `kivo outdated`: for each git dependency of `kivo.toml`, in manifest
// order, what the lock holds, the declared constraint, the newest tag the
// constraint allows and the newest tag of the remote, asked with
// `ls-remote` only. Fetches nothing, writes nothing, takes no lock. A
// repository that cannot be listed is left out without a word. Returns 0.
Result<int> run(const args::OutdatedArgs& args, const config::ProjectContext& context, bool json);

// The table: a header and one line per row, columns as wide as their
// longest text in bytes (at least the header), two spaces apart, the last
// one unpadded; "  no git dependencies to check\n" for no rows.
std::string table_text(const std::vector<output::OutdatedRow>& rows);

}  // namespace kivo::cli::outdated
