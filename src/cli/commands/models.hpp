#pragma once

#include "cli/args/models_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::models {

// `kivo models`: runs the sub-command of `args` for the project of
// `context`; `list`, `aliases` and `catalog` are handed to the inventory
// views unchanged, `prompting` to its lookup. An exit code, or the error
// the front end prints.
Result<int> run(const args::ModelsArgs& args, const config::ProjectContext& context, bool json);

// `models refresh`: a forced catalog fetch, announced on standard error
// ("Fetching models catalog... "), in JSON mode too. A failed fetch over a
// cache is no error: the stale cache is reported with its warning.
Result<int> refresh(const config::ProjectContext& context, bool json);

// `models alias NAME MODEL_ID`: adds, or replaces in its place, a pinned
// alias in `kivo.toml` (never `kivo.local.toml`), under the project's sync
// lock. An unknown `--harness` is `ConfigError::Invalid` before any file
// is read.
Result<int> add_alias(const args::AddAliasArgs& args, const config::ProjectContext& context, bool json);

// `models __refresh-probe --target T`, the detached probe worker: T exactly
// "cursor", "opencode" or "pi" runs that cache's worker (exit code 0); any
// other value exits with 1 and prints nothing. Reads no configuration.
Result<int> refresh_probe(const args::RefreshProbeArgs& args);

// `models __refresh-catalog`, the detached catalog worker: runs only when
// `--kivo-dir` names, once canonical, the `.kivo` directory of `context`'s
// project root (else `ConfigError::Invalid` "internal catalog worker path
// does not match project root"); exit code 0 when the worker succeeds.
// Prints nothing of its own.
Result<int> refresh_catalog(const args::RefreshCatalogArgs& args, const config::ProjectContext& context);

}  // namespace kivo::cli::models
