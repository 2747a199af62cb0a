#pragma once

#include <string_view>

#include "config/overlay.hpp"
#include "models/alias.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

// Pieces that the writers of both project manifests share.
namespace kivo::config {

// A written table, or its error placed under `key` of the enclosing table.
tomlio::TomlResult<tomlio::Value> placed_under(std::string_view key, tomlio::TomlResult<tomlio::Value> value);

// Appends `models`, `agents` and `skills` to `document`, each only when it
// has an entry. Fails only on a model policy rule whose override TOML cannot hold.
tomlio::TomlStatus insert_alias_and_overlay_tables(tomlio::Value& document, const models::AliasTable& aliases,
                                                   const AgentOverlays& agents, const SkillOverlays& skills);

}  // namespace kivo::config
