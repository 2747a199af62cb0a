#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/harness.hpp"

// The show and hide rules of a curated tier file, as written and as
// compiled for matching.
namespace kivo::models {

// One rule as written: a table with these keys, or an array of exactly
// three strings in the order harness, model, provider.
struct RuleFile {
  std::string harness;
  std::string model;
  std::optional<std::string> provider;

  bool operator==(const RuleFile&) const = default;
};

struct CompiledTierRule {
  std::string model;                    // trimmed, never empty
  std::optional<std::string> provider;  // trimmed, never empty when present
  bool is_glob = false;                 // the model holds '*'
  std::optional<types::Harness> harness;  // none: every harness

  bool operator==(const CompiledTierRule&) const = default;
};

// The elements of a `show` or `hide` array, in order; the first element
// that fails ends the read with the reader's error, which names its index.
tomlio::TomlResult<std::vector<RuleFile>> read_rule_file_seq(const tomlio::Value& array);

// The rules of one array (`section` is "show" or "hide"), in order. The
// first rule that fails gives its message, which starts with `path`,
// names the section and the rule's position counted from 1.
Result<std::vector<CompiledTierRule>, std::string> compile_tier_rule(const std::vector<RuleFile>& rules,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view section);

}  // namespace kivo::models
