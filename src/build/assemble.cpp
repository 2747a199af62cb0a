/*
 * Builds a launch bundle in a fixed order: agent file, project configuration, lock, policy
 * decision, harness check, prompt, tools. The order matters because the policy needs the agent's
 * profile and the aliases, while the prompt and tools need the harness the policy chose. One
 * warnings list passes through the steps and ends in the bundle in that order. Any failing step
 * ends the assembly without a bundle; configuration errors raised after the decision also carry
 * its route trace.
 */
#include "build/assemble.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "build/agent_text.hpp"
#include "build/policy/launch_policy.hpp"
#include "build/prompt/compose.hpp"
#include "compiler/mcp_ref/mcp_ref.hpp"
#include "compiler/tool_names/projection.hpp"
#include "compiler/tool_names/tool_list.hpp"
#include "config/halvoran.hpp"
#include "config/manifest_files.hpp"
#include "content/installed.hpp"
#include "lock/load.hpp"
#include "models/alias_table.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

namespace kivo::build {
namespace {

// Keeps the order of first appearance: {codex, pi, codex} becomes {codex, pi}.
std::vector<types::Harness> first_occurrences(const std::vector<types::Harness>& harnesses) {
  std::vector<types::Harness> out;
  for (types::Harness harness : harnesses) {
    if (std::find(out.begin(), out.end(), harness) == out.end()) {
      out.push_back(harness);
    }
  }
  return out;
}

// What the agent file gives the assembly, which moves the profile into the policy request and the
// path and body into the bundle.
struct LaunchAgent {
  compiler::agents::AgentProfile profile;
  std::filesystem::path path;
  std::string body;
};

// Fails on a bad name, an unreadable file, bad front matter or a refused issue; accepted issues
// become warnings that name the agent. The order of the checks decides which error is reported
// when several apply.
Result<LaunchAgent> read_launch_agent(const std::vector<content::ContentRoot>& roots, const std::string& name,
                                      std::vector<std::string>& warnings) {
  // Checked before any path is built from the name, so `../x` ends here and never reaches
  // `agent_path`.
  if (!is_store_file_name(name)) {
    return error::invalid_config("invalid agent name `" + name + "`: must be a file name in .kivo/agents");
  }
  std::filesystem::path path = content::agent_path(roots, name);
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    // A plain system error is reported with the path and the action; any other failure of the
    // reader keeps its own error.
    if (const std::error_code* code = platform::fs::plain_system_error(text.error())) {
      return error::io_error("read launch bundle agent", path, *code);
    }
    return std::move(text).error();
  }
  Result<AgentText, frontmatter::FrontmatterError> agent = parse_agent_text(*text);
  if (!agent) {
    return error::invalid_config("failed to parse agent `" + name + "` from " + path.string() + ": " +
                                 agent.error().message());
  }
  if (agent->refused) {
    return error::invalid_config("agent `" + name + "` has invalid frontmatter in " + path.string() + ": " +
                                 *agent->refused);
  }
  for (const std::string& issue : agent->accepted) {
    warnings.push_back("agent `" + name + "`: " + issue);
  }
  return LaunchAgent{std::move(agent->profile), std::move(path), std::move(agent->body)};
}

// The configuration, or none when the project has no `kivo.toml`.
Result<std::optional<config::ProjectConfig>> launch_configuration(const std::filesystem::path& project_root) {
  Result<config::ProjectConfig> loaded = config::load_project_config(project_root);
  if (loaded) {
    return std::optional<config::ProjectConfig>(std::move(loaded).value());
  }
  // Only a missing manifest counts as having no configuration. A manifest that exists but fails to
  // load stays an error, or a broken file would launch with its settings silently ignored.
  if (config::is_missing_manifest(loaded.error())) {
    return std::optional<config::ProjectConfig>();
  }
  return std::move(loaded).error();
}

// Splits the profile's three tool lists into plain and MCP entries, allowed and denied, then
// lowers each of the four parts for the harness. The warnings follow that order: allowed, denied,
// allowed MCP, denied MCP.
BundleTools lower_tools(const compiler::agents::AgentProfile& profile, const compiler::HarnessTraits& traits,
                        std::vector<std::string>& warnings) {
  compiler::ToolPolicy policy =
      compiler::tool_names::split_tool_policy(profile.tools, profile.tools_denied, profile.disallowed_tools);
  BundleTools tools;
  tools.allowed = lower_bundle_tools(policy.allowed, traits, ToolListMode::Allowed, warnings);
  tools.disallowed = lower_bundle_tools(policy.denied, traits, ToolListMode::Disallowed, warnings);
  tools.mcp = compiler::mcp_ref::lower_launch_tools(policy.allowed_mcp, traits.target, traits.name, warnings);
  std::vector<std::string> denied_mcp =
      compiler::mcp_ref::lower_launch_disallowed(policy.denied_mcp, traits.target, traits.name, warnings);
  // Denied MCP entries join the plain denials, while allowed ones have a list of their own. They
  // are appended as they come, without a check for names already in the list.
  tools.disallowed.insert(tools.disallowed.end(), denied_mcp.begin(), denied_mcp.end());
  return tools;
}

}  // namespace

// On success the pointer is not null, so callers may dereference it once they have checked the
// result.
Result<const compiler::HarnessTraits*> check_bundle_harness(std::string_view name) {
  if (const compiler::HarnessTraits* traits = compiler::harness_traits_by_name(name)) {
    return traits;
  }
  return error::invalid_config("invalid harness `" + std::string(name) +
                               "` for launch bundle resolution; expected one of: claude, codex, pi, opencode, cursor");
}

std::vector<std::string> lower_bundle_tools(const std::vector<std::string>& entries,
                                            const compiler::HarnessTraits& traits, ToolListMode mode,
                                            std::vector<std::string>& warnings) {
  std::set<std::string> seen;
  std::vector<std::string> lowered;
  // The prefix opens a quote that the warning below closes: for `Foo` in the allowed list the text
  // starts "tool 'Foo' is not a known".
  std::string_view prefix = mode == ToolListMode::Allowed ? "tool '" : "disallowed tool '";
  for (const std::string& entry : entries) {
    compiler::tool_names::ProjectedTool projected = compiler::tool_names::project_tool(entry, traits.target);
    // An unknown tool is warned about but still lowered. The warning comes before the repeat
    // check, so an unknown entry listed twice warns twice and is kept once.
    if (projected.origin == compiler::tool_names::ToolOrigin::Unknown) {
      warnings.push_back(std::string(prefix) + entry + "' is not a known " + std::string(traits.name) +
                         " tool; projected via " + std::string(traits.name) +
                         " naming convention (verify it exists)");
    }
    std::string name(text::trim_white_space(projected.text));
    // Repeats are judged by the lowered name, not by the entry: two entries that project to the
    // same spelling leave one name, at the place of the first.
    if (name.empty() || !seen.insert(name).second) {
      continue;
    }
    lowered.push_back(std::move(name));
  }
  return lowered;
}

// Used for failures that come after the policy decision, when there is a trace to attach.
AppError invalid_config_error(const routing::RouteTrace& trace, AppError error) {
  if (error.get_if<AppError::Config>() == nullptr) {
    return error;
  }
  return routing::routing_error(error.message(), "invalid_config", trace);
}

Result<LaunchBundle> assemble_launch_bundle(const std::filesystem::path& project_root, LaunchBundleRequest request) {
  std::vector<types::Harness> excluded = first_occurrences(request.excluded_harnesses);
  std::vector<std::string> warnings;
  std::vector<content::ContentRoot> roots = content::content_roots(project_root, request.fallback_root);

  LaunchBundle bundle;
  bundle.agent = request.agent;
  compiler::agents::AgentProfile profile;
  // Without an agent the profile stays default-constructed, and the bundle's path and body stay
  // unset.
  if (request.agent) {
    KIVO_TRY(LaunchAgent agent, read_launch_agent(roots, *request.agent, warnings));
    profile = std::move(agent.profile);
    bundle.agent_source_path = std::move(agent.path);
    bundle.agent_body = std::move(agent.body);
  }

  KIVO_TRY(std::optional<config::ProjectConfig> loaded, launch_configuration(project_root));
  // Points into `loaded`, which must stay alive and unmoved while this is used; null when the
  // project has no configuration.
  const config::HalvoranSettings* halvoran = loaded ? &loaded->settings.halvoran : nullptr;
  if (halvoran != nullptr && halvoran->agent_copy && !halvoran->agent_copy->deprecated_fanout_agents.empty()) {
    warnings.emplace_back(config::k_agent_copy_fanout_moved_message);
  }
  std::vector<std::string> fanout_agents;
  if (halvoran != nullptr && halvoran->fanout) {
    fanout_agents = halvoran->fanout->agents;
  }
  KIVO_TRY(lock::LockFile lock, lock::load_with_alias_check(project_root));

  // The request owns the alias table and the profile the candidates point into.
  policy::LaunchPolicyRequest policy_request;
  policy_request.project_root = project_root;
  // The project's own models are passed as null when there is no configuration, leaving the lock's
  // aliases as the other source.
  policy_request.aliases = models::build_alias_table(lock.dependency_model_aliases, loaded ? &loaded->models : nullptr);
  policy_request.profile = std::move(profile);
  policy_request.excluded_harnesses = std::move(excluded);
  policy_request.agent = request.agent;
  policy_request.model = std::move(request.model);
  policy_request.harness = std::move(request.harness);
  policy_request.effort = std::move(request.effort);
  policy_request.approval = std::move(request.approval);
  policy_request.sandbox = std::move(request.sandbox);
  policy_request.refresh = request.refresh;
  policy_request.literal_model = request.literal_model;
  policy::LaunchPolicyConfig policy_config = policy::launch_policy_config(loaded ? &*loaded : nullptr);
  KIVO_TRY(policy::LaunchPolicyDecision decision, policy::resolve_launch_policy(policy_config, policy_request));
  warnings.insert(warnings.end(), decision.warnings.begin(), decision.warnings.end());
  // A reference into `decision.routing`, which is moved into the bundle near the end, so the trace
  // must not be used after that move.
  const routing::RouteTrace& trace = decision.routing.route_trace;

  Result<const compiler::HarnessTraits*> traits = check_bundle_harness(decision.routing.harness);
  if (!traits) {
    return invalid_config_error(trace, std::move(traits).error());
  }
  // The local `profile` was moved into the request above and must not be read again; this is the
  // same profile in its new place.
  const compiler::agents::AgentProfile& launched = policy_request.profile;
  Result<prompt::ComposedPrompt> composed =
      prompt::compose_system_prompt(roots, bundle.agent_body.value_or(""), launched.skills, request.extra_skills,
                                    decision.routing.harness, launched.subagents, fanout_agents);
  if (!composed) {
    return invalid_config_error(trace, std::move(composed).error());
  }
  // Added before the tools are lowered, so that prompt warnings come ahead of tool warnings.
  warnings.insert(warnings.end(), composed->warnings.begin(), composed->warnings.end());
  bundle.tools = lower_tools(launched, **traits, warnings);

  // The moves wait until nothing can fail any more and `trace` has had its last use.
  bundle.routing = std::move(decision.routing);
  bundle.execution_policy = std::move(decision.execution_policy);
  bundle.provenance = std::move(decision.provenance);
  bundle.prompt_surface = std::move(composed->surface);
  bundle.skills = std::move(composed->skills);
  bundle.scaffold_slots = scaffold_slots();
  bundle.warnings = std::move(warnings);
  return bundle;
}

}  // namespace kivo::build
