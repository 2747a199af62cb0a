#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "models/alias.hpp"
#include "models/alias_resolution.hpp"
#include "models/cached_model.hpp"

// Resolving a model name that is no alias: as a glob over the catalog rows
// the table's aliases could choose from.
namespace kivo::models {

// The entry whose name is the longest proper prefix of `model_name`
// followed by '-' (exact bytes); null when none. Points into `table`.
const AliasTable::Entry* alias_for_model_prefix(std::string_view model_name, const AliasTable& table);

// `name` as a case-sensitive glob ("*{name}*" unless it holds a '*'),
// matched against the rows the table's aliases select (all rows of a pinned
// prefix alias's provider, "-latest" included); the newest wins, in the
// order of automatic alias resolution. The result inherits the prefix
// alias's prompting, and a pinned prefix alias's effort and autocompaction.
std::optional<ResolvedModelAlias> alias_from_model_pattern(std::string_view name, const AliasTable& table,
                                                           std::span<const CachedModel> rows);

}  // namespace kivo::models
