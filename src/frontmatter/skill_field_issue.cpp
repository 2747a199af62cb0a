/*
 * Turns a front matter issue into one sentence by visiting its variant and choosing the wording by
 * type at compile time. The field name is quoted just as the issue stores it.
 */
#include "frontmatter/skill_field_issue.hpp"

#include <type_traits>

namespace kivo::frontmatter {

std::string SkillFieldIssue::message() const {
  return std::visit(
      [](const auto& issue) -> std::string {
        using T = std::decay_t<decltype(issue)>;
        if constexpr (std::is_same_v<T, InvalidValue>) {
          return "skill field `" + issue.field + "` has invalid value `" + issue.value + "`; allowed: " + issue.allowed;
        } else if constexpr (std::is_same_v<T, UnsupportedValue>) {
          return "skill field `" + issue.field + "` has unsupported value `" + issue.value +
                 "`; expected: " + issue.expected;
        } else if constexpr (std::is_same_v<T, RemovedField>) {
          // Both spellings get the advice on tool entries. Any other removed field falls through
          // to the invocable hint, so a newly removed field needs its own branch when that hint
          // does not fit.
          if (issue.field == "mcp-tools" || issue.field == "mcp_tools") {
            return "skill field `" + issue.field +
                   "` has been removed; use `mcp(server)` or `mcp(server/tool)` entries in `tools:` / "
                   "`disallowed-tools:` instead";
          }
          return "skill field `" + issue.field + "` has been removed; use `model-invocable` / `user-invocable` instead";
        } else if constexpr (std::is_same_v<T, NotCanonical>) {
          return "skill field `" + issue.field + "` is not canonical; use `" + issue.canonical + "` instead";
        } else {
          // Only Malformed is left here. A new kind without its own branch would also arrive here,
          // and fails to compile unless it has an `error` member.
          return "skill frontmatter is malformed; raw fallback used: " + issue.error;
        }
      },
      value);
}

}  // namespace kivo::frontmatter
