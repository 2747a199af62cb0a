/*
 * Looks up prompting guidance for one reference and prints it as text or JSON. `run` loads config,
 * alias table and refresh modes, collects the installed agents from the lock, and tries the
 * reference as an agent before an alias. An agent goes through launch policy resolution, so its
 * guidance follows the model it would start with; an alias is read straight from the table. Both
 * paths fill one PromptingLookup, which the text printer and prompting_json read. A lookup left at
 * its defaults means nothing matched.
 */
#include "cli/commands/models_prompting.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "build/policy/launch_policy.hpp"
#include "cli/commands/models_resolve.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "config/manifest_files.hpp"
#include "frontmatter/frontmatter.hpp"
#include "lock/load.hpp"
#include "models/alias_table.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/inventory_json.hpp"
#include "models/refresh_modes.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

namespace kivo::cli::models_prompting {
namespace {

namespace km = kivo::models;
using compiler::agents::AgentFieldIssue;

constexpr const char* k_examples = "Examples:\n  kivo models prompting @explorer\n  kivo models prompting gpt55\n";

void warn_skipping(const std::filesystem::path& path, const std::string& why) {
  output::stderr_stream().write("warning: skipping " + path.string() + ": " + why + "\n");
}

// The issues that keep a profile usable here: deprecations, overrides for
// harnesses this program does not know, and bad override values.
bool tolerated(const AgentFieldIssue& issue) {
  // An invalid value is judged by its field alone: a bad harness override passes, while a bad
  // value in a field with another prefix returns false here without reaching the checks below.
  if (const auto* invalid = std::get_if<AgentFieldIssue::InvalidValue>(&issue.value)) {
    return invalid->field.starts_with("harness-overrides");
  }
  return std::holds_alternative<AgentFieldIssue::DeprecatedModels>(issue.value) ||
         std::holds_alternative<AgentFieldIssue::DeprecatedYolo>(issue.value) ||
         std::holds_alternative<AgentFieldIssue::UnknownHarnessOverride>(issue.value);
}

// A failure at any step is warned about and gives nullopt instead of an error, so one broken file
// can't stop the lookup of the other agents.
std::optional<InstalledAgent> read_installed_agent(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    warn_skipping(path, text.error().message());
    return std::nullopt;
  }
  auto parsed = frontmatter::parse(*text);
  if (!parsed) {
    warn_skipping(path, parsed.error().message());
    return std::nullopt;
  }
  compiler::agents::AgentFieldIssues issues;
  InstalledAgent agent;
  // Problems are collected in `issues` rather than returned as a failure. The loop below decides
  // whether the profile may be used, and the first issue that isn't tolerated drops the agent.
  agent.profile = compiler::agents::normalize_profile(parsed->mapping, issues);
  for (const AgentFieldIssue& issue : issues) {
    if (!tolerated(issue)) {
      warn_skipping(path, issue.fmt());
      return std::nullopt;
    }
  }
  std::filesystem::path stem = path.stem();
  agent.stem = stem.empty() ? "unknown" : text::utf8_lossy(stem.string());
  const yamlio::Value* name = parsed->mapping.find("name");
  // A missing `name` and one that isn't a string both leave name_text null. For reviewer.md
  // without a name, stem and name both become "reviewer".
  const std::string* name_text = name != nullptr ? name->as_string() : nullptr;
  agent.name = name_text != nullptr ? *name_text : agent.stem;
  return agent;
}

// The agents the lock records in the `.kivo` store, in lock order.
std::vector<InstalledAgent> installed_agents(const lock::LockFile& lock, const std::filesystem::path& kivo_dir) {
  std::vector<InstalledAgent> agents;
  for (const auto& [dest, owner] : lock.managed_root_items()) {
    if (owner.kind != types::ItemKind::Agent) {
      continue;
    }
    if (std::optional<InstalledAgent> agent = read_installed_agent(paths::join_forward_slash(kivo_dir, dest.str()))) {
      agents.push_back(std::move(*agent));
    }
  }
  return agents;
}

// Stems over every agent first, then names; ASCII case ignored.
const InstalledAgent* find_agent(const std::vector<InstalledAgent>& agents, std::string_view key) {
  // Two full passes let a stem beat a name wherever the agents stand. With agents (stem a, name b)
  // and (stem b, name c), key "B" returns the second agent; one pass testing both fields would
  // return the first. Among equal stems the earlier agent wins. The result points into `agents`,
  // so the vector must outlive it unchanged.
  std::string wanted = text::ascii_lower(key);
  for (const InstalledAgent& agent : agents) {
    if (text::ascii_lower(agent.stem) == wanted) {
      return &agent;
    }
  }
  for (const InstalledAgent& agent : agents) {
    if (text::ascii_lower(agent.name) == wanted) {
      return &agent;
    }
  }
  return nullptr;
}

// Makes blank text count as absent: " gpt " gives "gpt", while "" and "  " give nullopt.
std::optional<std::string> trimmed_text(const std::string& text) {
  std::string_view trimmed = text::trim_white_space(text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// The model the agent would launch with, and the guidance of the alias it
// came through.
Result<PromptingLookup> agent_lookup(const InstalledAgent& agent, const config::ProjectConfig* config,
                                     const km::AliasTable& table, const std::filesystem::path& root,
                                     const km::RefreshModes& modes) {
  build::policy::LaunchPolicyConfig policy_config = build::policy::launch_policy_config(config);
  build::policy::LaunchPolicyRequest request;
  request.project_root = root;
  request.aliases = table;
  request.profile = agent.profile;
  request.agent = agent.name;
  request.refresh = modes;
  KIVO_TRY(build::policy::LaunchPolicyDecision decision, build::policy::resolve_launch_policy(policy_config, request));
  PromptingLookup lookup;
  std::optional<std::string> token = trimmed_text(decision.routing.model_token);
  // The alias fields are set only when the token is in the table. Otherwise both stay empty and
  // the printer shows the model instead. A known alias without guidance still sets model_alias.
  if (token) {
    if (const km::ModelAlias* alias = table.find(*token)) {
      lookup.model_alias = *token;
      lookup.prompting = alias->prompting;
    }
  }
  // The harness's own model name is preferred, then the routed model. If both are blank,
  // model_name stays empty and the text output can say "no model".
  lookup.model_name = trimmed_text(decision.routing.harness_model);
  if (!lookup.model_name) {
    lookup.model_name = trimmed_text(decision.routing.model);
  }
  lookup.agent_name = agent.name;
  // Found means the agent exists, not that guidance does, so missing guidance still ends in exit
  // code 0.
  lookup.found = true;
  lookup.ref_kind = RefKind::Agent;
  return lookup;
}

// An alias's guidance, its model id from the catalog if one can be had.
PromptingLookup alias_lookup(std::string_view name, const km::ModelAlias& alias, const config::ProjectConfig* config,
                             const std::filesystem::path& root, const km::RefreshModes& modes) {
  const config::Settings* settings = config != nullptr ? &config->settings : nullptr;
  std::filesystem::path kivo_dir = paths::StoreLayout(root).root();
  std::vector<km::CachedModel> models;
  // The catalog only sharpens the model shown: any failure falls back quietly.
  if (Result<km::catalog_cache::CatalogView> view =
          km::catalog_cache::ensure_catalog(kivo_dir, config::models_cache_ttl_hours(settings), modes.catalog,
                                            config::catalog_providers_or_default(settings))) {
    models = std::move(view->models);
  } else if (Result<km::catalog_cache::Snapshot> snapshot = km::catalog_cache::read_cache(kivo_dir)) {
    models = std::move(snapshot->models);
  }
  PromptingLookup lookup;
  lookup.model_alias = std::string(name);
  lookup.model_name = km::resolve_alias_model_id(alias, models);
  // Without a resolved id, a pinned alias shows the model it was written with, and an
  // auto-resolving alias, which names no model, shows its own name. An auto-resolving alias `fast`
  // that finds nothing in an empty catalog is thus reported as model `fast`.
  if (!lookup.model_name) {
    if (const auto* pinned = std::get_if<km::AliasSpec::Pinned>(&alias.spec.value)) {
      lookup.model_name = pinned->model;
    } else if (const auto* matched = std::get_if<km::AliasSpec::PinnedMatch>(&alias.spec.value)) {
      lookup.model_name = matched->model;
    } else {
      lookup.model_name = std::string(name);
    }
  }
  lookup.prompting = alias.prompting;
  lookup.found = true;
  lookup.ref_kind = RefKind::Model;
  return lookup;
}

std::string add_block(std::string_view alias) {
  return fmt::format(
      "Add a `prompting` field to the alias in kivo.toml:\n\n  [models.{}]\n  prompting = \"Prompting tips for this "
      "model.\"\n",
      alias);
}

}  // namespace

void print_prompting_text(const PromptingLookup& lookup) {
  if (lookup.prompting) {
    output::stdout_stream().write(*lookup.prompting + "\n");
    return;
  }
  std::string_view agent = lookup.agent_name ? std::string_view(*lookup.agent_name) : "unknown";
  std::string_view alias = lookup.model_alias ? std::string_view(*lookup.model_alias) : "unknown";
  std::string text;
  // The TOML snippet is offered where an alias is known, since guidance is stored on the alias. An
  // agent whose model came without one has no table entry to extend, so it gets a hint instead.
  if (lookup.ref_kind == RefKind::Agent && lookup.model_alias) {
    text = fmt::format("No prompting guidance defined for agent `{}` (model alias `{}`).\n", agent, alias) +
           add_block(alias);
  } else if (lookup.ref_kind == RefKind::Agent) {
    text = fmt::format("No prompting guidance defined for agent `{}` (model `{}`).\n", agent,
                       lookup.model_name ? std::string_view(*lookup.model_name) : "no model") +
           "Prompting guidance is read from a known model alias.\n";
  } else {
    text = fmt::format("No prompting guidance defined for model alias `{}`.\n", alias) + add_block(alias);
  }
  output::stdout_stream().write(text + "\n" + k_examples);
}

Result<int> run(const args::PromptingArgs& args, const config::ProjectContext& context, bool json) {
  const std::filesystem::path& root = context.project_root;
  KIVO_TRY(models::ModelsProject project,
           models::load_models_project(root, args.refresh_models, args.no_refresh_models));
  const std::optional<config::ProjectConfig>& config = project.config;
  const km::AliasTable& table = project.table;
  const km::RefreshModes& modes = project.modes;

  const std::string& reference = args.reference;
  // The emptiness test must come first, as front() on an empty string is undefined. "@explorer"
  // gives the key "explorer", and a lone "@" gives an empty key.
  bool agent_ref = !reference.empty() && reference.front() == '@';
  std::string_view key = agent_ref ? std::string_view(reference).substr(1) : std::string_view(reference);

  // load_models_project reads the lock too but keeps only the alias table built from it, so the
  // agent entries need this second load.
  KIVO_TRY(lock::LockFile lock, lock::load(root));
  std::vector<InstalledAgent> agents = installed_agents(lock, paths::StoreLayout(root).root());
  const config::ProjectConfig* loaded = config ? &*config : nullptr;
  PromptingLookup lookup;
  // An agent match ends the search, so it hides an alias of the same name. With '@' the alias
  // table is no fallback: "@gpt55" without such an agent stays not found.
  if (const InstalledAgent* agent = find_agent(agents, key)) {
    KIVO_TRY(lookup, agent_lookup(*agent, loaded, table, root, modes));
  } else if (!agent_ref) {
    if (const km::ModelAlias* alias = table.find(reference)) {
      lookup = alias_lookup(reference, *alias, loaded, root, modes);
    }
  }

  // An unknown reference still prints its object, with found false, and the miss shows in the exit
  // code rather than in a message.
  if (json) {
    KIVO_TRY_VOID(output::print_json(models::prompting_json(lookup, reference), output::JsonLayout::Indented,
                                     jsonio::Keys::Sorted));
    return lookup.found ? 0 : 1;
  }
  if (lookup.found) {
    print_prompting_text(lookup);
    return 0;
  }
  output::stderr_stream().write(
      fmt::format(
          "Unknown agent or model ref `{}`. Run `kivo agents` or `kivo models aliases` to see available refs.\n",
          reference) +
      k_examples);
  return 1;
}

}  // namespace kivo::cli::models_prompting

namespace kivo::cli::models {

jsonio::Value prompting_json(const models_prompting::PromptingLookup& lookup, std::string_view reference) {
  using jsonio::Value;
  using models_prompting::RefKind;
  // The same keys are written for a hit and a miss, so a consumer needn't test whether one is
  // there. RefKind::None becomes null.
  return Value::object({{"agent_name", kivo::models::nullable_text_json(lookup.agent_name)},
                        {"found", Value::boolean(lookup.found)},
                        {"model_alias", kivo::models::nullable_text_json(lookup.model_alias)},
                        {"model_name", kivo::models::nullable_text_json(lookup.model_name)},
                        {"prompting", kivo::models::nullable_text_json(lookup.prompting)},
                        {"ref", Value::string(std::string(reference))},
                        {"ref_kind", lookup.ref_kind == RefKind::Agent   ? Value::string("agent")
                                     : lookup.ref_kind == RefKind::Model ? Value::string("model")
                                                                         : Value::null()}});
}

}  // namespace kivo::cli::models
