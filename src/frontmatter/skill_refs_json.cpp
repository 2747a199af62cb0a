/*
 * Builds one JSON object from both skill lists, "available" before "load" so keys stay sorted.
 */
#include "frontmatter/skill_refs_json.hpp"

namespace kivo::frontmatter {

jsonio::Value skill_refs_value(const SkillRefs& refs) {
  return jsonio::Value::object(
      {{"available", jsonio::string_array(refs.available)}, {"load", jsonio::string_array(refs.load)}});
}

}  // namespace kivo::frontmatter
