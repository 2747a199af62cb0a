/*
 * Loads the agents of a store folder into records, reads their bodies back later, and lays
 * configured overrides over their profiles. Loading runs per file, possibly through a caller's
 * parallel runner, and each file's warnings stay apart until they are joined in file order. A
 * record normally keeps a digest and a body offset instead of the body, so `read_body` can reopen
 * the file and prove that it is unchanged before cutting the body out. The overlay step works on a
 * copy of a profile and touches neither files nor records.
 */
#include "compiler/native_agents/store_agents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "frontmatter/frontmatter.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::native_agents {

namespace {

// The agent of one file, or none with the warnings that say why.
std::optional<StoreAgent> load_store_agent(const std::filesystem::path& dir, const std::filesystem::path& file,
                                           Diagnostics& diagnostics) {
  const std::filesystem::path path = dir / file;
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    diagnostic::push_warning(diagnostics, "native-agent-read",
                             fmt::format("could not read {}: {}", path.string(), text.error().message()));
    return std::nullopt;
  }
  auto parsed = frontmatter::parse(*text);
  if (!parsed) {
    diagnostic::push_warning(diagnostics, "native-agent-parse",
                             fmt::format("could not parse {}: {}; the agent stays in `.kivo/` and reaches no "
                                         "harness until its front matter is valid YAML",
                                         path.string(), parsed.error().message()));
    return std::nullopt;
  }
  agents::AgentFieldIssues issues;
  agents::AgentProfile profile = agents::normalize_profile(parsed->mapping, issues);
  std::string stem = file.stem().string();
  // The stem goes into both the store path and the fallback name, so bytes that are not UTF-8 are
  // replaced here. `file` keeps the real name, which `read_body` needs to open the file again.
  if (!text::is_valid_utf8(stem)) {
    stem = "unknown";
  }
  std::string name = profile.name ? *profile.name : stem;
  for (const agents::AgentFieldIssue& issue : issues) {
    diagnostic::push_warning(diagnostics, issue.is_error() ? "agent-schema-error" : "agent-schema-warning",
                             fmt::format("agent `{}`: {}", name, issue.fmt()));
  }
  // The digest covers the whole text, front matter included, so a later edit to the profile alone
  // is noticed as well. With a text of 120 bytes and a body of 90, `body_at` is 30.
  Result<hash::Digest> source = hash::sha256_digest(*text);
  // The body is the text's end.
  StoreAgent agent{std::move(name), "agents/" + stem + ".md", std::move(profile), file.string(),
                   text->size() - parsed->body.size(), std::nullopt};
  if (source) {
    agent.source = *source;
  } else {
    // Without a digest a later read could not be compared with this one, so the body is kept in
    // memory.
    agent.held_body = std::move(parsed->body);
  }
  return agent;
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> store_agent_files(const std::filesystem::path& store_root) {
  Result<std::vector<std::string>> names = platform::fs::list_dir(store_root / "agents");
  if (!names) {
    return std::nullopt;
  }
  std::vector<std::filesystem::path> files;
  for (const std::string& file_name : *names) {
    std::filesystem::path file(file_name);
    if (file.extension() == ".md") {
      files.push_back(std::move(file));
    }
  }
  return files;
}

std::vector<StoreAgent> load_store_agents(const std::filesystem::path& store_root, Diagnostics& diagnostics,
                                          const platform::process::ForEachIndex* each) {
  std::optional<std::vector<std::filesystem::path>> files = store_agent_files(store_root);
  return files ? load_store_agent_files(store_root, *files, diagnostics, each) : std::vector<StoreAgent>{};
}

std::vector<StoreAgent> load_store_agent_files(const std::filesystem::path& store_root,
                                               const std::vector<std::filesystem::path>& files,
                                               Diagnostics& diagnostics, const platform::process::ForEachIndex* each) {
  const std::filesystem::path dir = store_root / "agents";
  std::vector<std::optional<StoreAgent>> loaded(files.size());
  std::vector<Diagnostics> warnings(files.size());
  // Each call writes only the slots of its own index, so calls may overlap without a lock. Every
  // call must have finished when `for_each_index` returns, as the slots are read right after it.
  auto load = [&](std::size_t i) { loaded[i] = load_store_agent(dir, files[i], warnings[i]); };
  platform::process::for_each_index(each, files.size(), load);
  std::vector<StoreAgent> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Warnings are moved over before the check, since a skipped file has no agent but does have a
    // warning.
    diagnostic::extend(diagnostics, std::move(warnings[i]));
    if (loaded[i]) {
      out.push_back(std::move(*loaded[i]));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const StoreAgent& a, const StoreAgent& b) { return a.path < b.path; });
  return out;
}

Result<std::string> read_body(const std::filesystem::path& store_root, const StoreAgent& agent) {
  if (!agent.source) {
    return agent.held_body;
  }
  const std::filesystem::path path = store_root / "agents" / agent.file;
  KIVO_TRY(std::string text, platform::fs::read_document(path));
  Result<hash::Digest> digest = hash::sha256_digest(text);
  // A digest that cannot be taken now counts as a change, because equality cannot be shown. The
  // size test keeps `erase` from throwing on an offset past the end.
  if (!digest || *digest != *agent.source || agent.body_at > text.size()) {
    return AppError::Io{"read", path, std::make_error_code(std::errc::resource_unavailable_try_again),
                        "the file changed while the sync read it"};
  }
  text.erase(0, agent.body_at);
  return text;
}

agents::AgentProfile apply_agent_overlay(const agents::AgentProfile& profile, const config::AgentOverlay& overlay) {
  agents::AgentProfile out = profile;
  if (overlay.model) {
    out.model = overlay.model;
  }
  if (overlay.description) {
    out.description = overlay.description;
  }
  if (overlay.model_invocable) {
    // The `_set` flag is raised even when the overlay's value equals the profile's, so the value
    // counts as written.
    out.model_invocable = *overlay.model_invocable;
    out.model_invocable_set = true;
  }
  if (overlay.user_invocable) {
    out.user_invocable = *overlay.user_invocable;
    out.user_invocable_set = true;
  }
  if (!overlay.model_policies.empty()) {
    // Overlay rules [A] over profile rules [B, C] give [A, B, C]; no duplicates are removed.
    std::vector<config::ModelPolicyRule> policies = overlay.model_policies;
    policies.insert(policies.end(), profile.model_policies.begin(), profile.model_policies.end());
    out.model_policies = std::move(policies);
  }
  // An empty list means no override, so an overlay cannot clear the profile's list this way.
  if (!overlay.tools.allowed.empty()) {
    out.tools = overlay.tools.allowed;
  }
  if (!overlay.tools.disallowed.empty()) {
    out.disallowed_tools = overlay.tools.disallowed;
    // The overlay's list replaces both deny lists of the profile; leaving this one filled would
    // keep old denials beside the new ones.
    out.tools_denied.clear();
  }
  return out;
}

}  // namespace kivo::compiler::native_agents
