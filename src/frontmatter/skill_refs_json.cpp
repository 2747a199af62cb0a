#include "frontmatter/skill_refs_json.hpp"

#include <nlohmann/json.hpp>

namespace kivo::frontmatter {

nlohmann::json skill_refs_value(const SkillRefs& refs) {
  nlohmann::json value = nlohmann::json::object();
  value["load"] = refs.load;
  value["available"] = refs.available;
  return value;
}

}  // namespace kivo::frontmatter
