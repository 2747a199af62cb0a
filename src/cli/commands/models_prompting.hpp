#pragma once

// `models prompting REFERENCE`: the prompting guidance the project keeps
// for an installed agent's model or for a model alias.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args/models_args.hpp"
#include "compiler/agents/profile.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"

namespace kivo::cli::models_prompting {

// One agent of the project's `.kivo` store.
struct InstalledAgent {
  // The front matter's `name`, else the file stem.
  std::string name;
  // "unknown" when the path has no usable stem.
  std::string stem;
  compiler::agents::AgentProfile profile;
};

enum class RefKind : std::uint8_t { Agent = 0, Model = 1, None = 2 };

struct PromptingLookup {
  std::optional<std::string> agent_name;
  std::optional<std::string> model_alias;
  std::optional<std::string> model_name;
  std::optional<std::string> prompting;
  bool found = false;
  RefKind ref_kind = RefKind::None;
};

// A leading '@' names an agent only; a bare reference is an agent's file
// stem or name (any ASCII case) before it is an alias. Unreadable agent
// files are skipped with a warning on standard error, in JSON mode too.
// Exit code 0 when the reference names something, else 1.
Result<int> run(const args::PromptingArgs& args, const config::ProjectContext& context, bool json);

// The guidance, or how to add it, on standard output.
void print_prompting_text(const PromptingLookup& lookup);

}  // namespace kivo::cli::models_prompting

namespace kivo::cli::models {

// The lookup as one generic object, keys sorted; `reference` as typed.
jsonio::Value prompting_json(const models_prompting::PromptingLookup& lookup, std::string_view reference);

}  // namespace kivo::cli::models
