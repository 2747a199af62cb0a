// A package's SKILL.md: the front matter split and every known field read.
#include "compiler/skills/document.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(skill_document) {
  kivo::compiler::skills::SkillFieldIssues issues;
  std::ignore = kivo::compiler::skills::parse_skill_document(kivo::fuzz::as_text(data, size), issues);
  return 0;
}
