/*
 * Picks the lowering by the harness's agent_style trait: the TOML style goes to the Codex writer,
 * the others to the Markdown renderer with their capability record.
 */
#include "compiler/agents/lower_policy/lower_agent.hpp"

#include "compiler/agents/codex_toml.hpp"
#include "compiler/agents/markdown.hpp"
#include "compiler/harness_traits.hpp"

namespace kivo::compiler::agents::lower_policy {

LoweredAgent lower_agent(types::TargetHarness harness, const AgentProfile& profile, std::string_view body,
                         const std::optional<std::string>& model) {
  switch (harness_traits(harness).agent_style) {
    case AgentLoweringStyle::CodexToml:
      return lower_codex_agent(profile, body, model);
    // Both Markdown styles share one renderer; their differences come from agent_capabilities.
    case AgentLoweringStyle::ClaudeMarkdown:
    case AgentLoweringStyle::CapabilityMarkdown:
      break;
  }
  return render_agent_markdown(harness, agent_capabilities(harness), profile, body, model);
}

}  // namespace kivo::compiler::agents::lower_policy
