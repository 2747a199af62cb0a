#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo::frontmatter {

// A problem the skill normaliser found in a skill's front matter.
struct SkillFieldIssue {
  struct InvalidValue {
    std::string field;
    std::string value;
    std::string allowed;
  };
  struct UnsupportedValue {
    std::string field;
    std::string value;
    std::string expected;
  };
  struct RemovedField {
    std::string field;
  };
  // `field` as written, `canonical` the name to use.
  struct NotCanonical {
    std::string field;
    std::string canonical;
  };
  struct Malformed {
    std::string error;
  };

  using Value = std::variant<InvalidValue, UnsupportedValue, RemovedField, NotCanonical, Malformed>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  SkillFieldIssue(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;
};

}  // namespace kivo::frontmatter
