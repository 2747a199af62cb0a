#pragma once

#include "frontmatter/skill_refs.hpp"
#include "jsonio/value.hpp"

namespace kivo::frontmatter {

// The generic JSON object of an agent's skill references: "available" and
// "load", each a list of strings, keys sorted.
jsonio::Value skill_refs_value(const SkillRefs& refs);

}  // namespace kivo::frontmatter
