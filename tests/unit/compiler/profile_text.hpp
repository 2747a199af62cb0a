#pragma once

#include <gtest/gtest.h>

#include <string>

#include "compiler/agents/profile.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::agents::testing {

// The profile of a front-matter mapping written as YAML; a parse failure or
// any profile issue fails the test.
inline AgentProfile profile_of(const std::string& yaml) {
  auto value = yamlio::parse(yaml);
  EXPECT_TRUE(value) << yaml;
  AgentFieldIssues issues;
  const yamlio::Mapping* mapping = value ? value->as_mapping() : nullptr;
  AgentProfile profile = normalize_profile(mapping ? *mapping : yamlio::Mapping(), issues);
  for (const AgentFieldIssue& issue : issues) {
    ADD_FAILURE() << "unexpected issue: " << issue.fmt();
  }
  return profile;
}

}  // namespace kivo::compiler::agents::testing
