#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "models/alias.hpp"

// The alias tables aliases are looked up in. The six built-ins appear only
// where nobody declares an alias.
namespace kivo::models {

// A package's name and the aliases its manifest declares.
using PackageAliases = std::pair<std::string, AliasTable>;

// opus, sonnet, haiku, codex, gpt, gemini, in that order; built afresh.
AliasTable builtin_aliases();

// One built-in: an `AutoResolve` alias with only these fields set.
void insert_builtin_alias(AliasTable& table, std::string_view name, std::string_view provider,
                          std::vector<std::string> match, std::vector<std::string> exclude);

// The table of the models commands and launches: the lock file's dependency
// aliases, then `project` (the manifest's aliases with the local ones over
// them) over them in place; the built-ins when both are empty.
AliasTable build_alias_table(const AliasTable& lock_aliases, const AliasTable* project);

// The table a sync compiles native agents with: the packages' aliases in
// order, the first declaration of a name winning with a
// "model-alias-conflict" warning for each later one, names the project
// declares skipped, then the project's aliases.
AliasTable merge_dependency_aliases(const AliasTable& project, std::span<const PackageAliases> packages,
                                    Diagnostics& diagnostics);

// The lock file's dependency aliases: the first declaration of each name, silently.
AliasTable collect_dependency_aliases(std::span<const PackageAliases> packages);

}  // namespace kivo::models
