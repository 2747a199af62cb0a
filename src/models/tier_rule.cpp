/*
 * Takes a tier's rules from TOML to a form ready for matching in two passes. Reading checks the
 * shape of the elements; compiling then checks their meaning, trims model and provider, and marks
 * globs. Both passes stop at the first bad rule and return no partial list.
 */
#include "models/tier_rule.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "tomlio/read.hpp"

namespace kivo::models {
namespace {

// The static local is built on the first call and shared by later ones.
const tomlio::RecordReader<RuleFile>& rule_file_reader() {
  static const auto reader =
      tomlio::RecordReader<RuleFile>("RuleFile", tomlio::UnknownKeys::Refuse, tomlio::ArrayForm::Exact)
          .field("harness", &RuleFile::harness, tomlio::Need::Required)
          .field("model", &RuleFile::model, tomlio::Need::Required)
          .field("provider", &RuleFile::provider);
  return reader;
}

}  // namespace

tomlio::TomlResult<std::vector<RuleFile>> read_rule_file_seq(const tomlio::Value& array) {
  std::vector<RuleFile> rules;
  tomlio::TomlStatus status =
      tomlio::read_list(array, rules, [](const tomlio::Value& item) { return rule_file_reader().read(item); });
  if (!status) {
    return std::move(status).error();
  }
  return rules;
}

Result<std::vector<CompiledTierRule>, std::string> compile_tier_rule(const std::vector<RuleFile>& rules,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view section) {
  std::vector<CompiledTierRule> compiled;
  compiled.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const RuleFile& rule = rules[i];
    const std::size_t position = i + 1;
    CompiledTierRule out;
    // Only the bare '*' means every harness; " * " is a misspelt name.
    if (rule.harness != "*") {
      out.harness = types::parse_harness(rule.harness);
      if (!out.harness) {
        // A returned string becomes the error side of the result.
        return fmt::format("{}: [[{}]] #{} has unknown harness `{}`", path.string(), section, position, rule.harness);
      }
    }
    // Trimmed before the empty test, so a model of blanks alone is refused as well.
    out.model = std::string(text::trim_white_space(rule.model));
    if (out.model.empty()) {
      return fmt::format("{}: [[{}]] #{} has an empty model", path.string(), section, position);
    }
    // A missing provider is allowed and stays missing, but one written as blanks is an error and
    // does not count as missing.
    if (rule.provider) {
      out.provider = std::string(text::trim_white_space(*rule.provider));
      if (out.provider->empty()) {
        return fmt::format("{}: [[{}]] #{} has an empty provider", path.string(), section, position);
      }
    }
    // One star anywhere is enough, so a lone "*" is a glob too.
    out.is_glob = out.model.find('*') != std::string::npos;
    compiled.push_back(std::move(out));
  }
  return compiled;
}

}  // namespace kivo::models
