#pragma once

#include <optional>
#include <string>

#include "models/tier_rule.hpp"

namespace kivo::test {

// A compiled rule as the compiler would make it of already trimmed texts.
inline models::CompiledTierRule compiled_rule(std::optional<types::Harness> harness, std::string model,
                                              std::optional<std::string> provider = std::nullopt) {
  models::CompiledTierRule out;
  out.is_glob = model.find('*') != std::string::npos;
  out.model = std::move(model);
  out.provider = std::move(provider);
  out.harness = harness;
  return out;
}

}  // namespace kivo::test
