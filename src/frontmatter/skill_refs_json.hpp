#pragma once

#include "frontmatter/skill_refs.hpp"

#include <nlohmann/json_fwd.hpp>

namespace kivo::frontmatter {

// The generic JSON object of an agent's skill references: "load" and
// "available", each a list of strings. Its keys print sorted.
nlohmann::json skill_refs_value(const SkillRefs& refs);

}  // namespace kivo::frontmatter
