/*
 * Checks a project's configuration, lock, store, .gitignore and target copies, and gathers what it
 * finds into one report. The helpers add to a shared Findings instead of stopping at the first
 * problem, and run prints the lists once at the end. The lock is the reference for what should be
 * on disk, so a lock that fails to load cuts the checks short, while a configuration that fails to
 * load skips just those that need it. Nothing is repaired here; the messages name the commands
 * that do so.
 */
#include "cli/commands/doctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/output/doctor_report.hpp"
#include "config/effective_config.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "discover/discover.hpp"
#include "error/command_hint.hpp"
#include "frontmatter/frontmatter.hpp"
#include "frontmatter/skill_refs.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "lock/load.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "sync/stage_local.hpp"
#include "text/unicode.hpp"

namespace kivo::cli::doctor {
namespace {

namespace stdfs = std::filesystem;

// The list a finding goes into decides the exit code: one error makes run return 2, while warnings
// alone leave it at 0.
struct Findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// A configuration failure's own text: "config error: " is the finding's
// prefix, so an `AppError::Config` gives only its inner message.
std::string config_failure_text(const AppError& error) {
  if (const auto* config = error.get_if<AppError::Config>()) {
    return config->error.message();
  }
  return error.message();
}

using platform::fs::exists_following_links;
using platform::fs::exists_here;

// Looks at the entry itself without following it. An entry that can't be examined counts as no
// link.
bool is_link(const stdfs::path& path) {
  std::error_code error;
  return platform::fs::lstat_entry(path, error).kind == platform::fs::EntryKind::link && !error;
}

// Walks the outputs that the lock records as installed under the store root; copies in targets are
// left to check_target_divergence.
void check_store_files(const lock::LockFile& lock, const stdfs::path& store, Findings& findings) {
  for (const auto& [key, item] : lock.items) {
    for (const lock::OutputRecord& output : item.outputs) {
      if (output.target_root != paths::StoreLayout::k_root_name || !output.state.is_installed()) {
        continue;
      }
      const std::string& dest = output.dest_path.str();
      stdfs::path path = paths::join_forward_slash(store, dest);
      if (!exists_following_links(path)) {
        findings.errors.push_back(dest + " missing from disk. Run `" + config::command_hint("kivo sync") +
                                  "` to reinstall or `" + config::command_hint("kivo repair") + "` to rebuild");
        // A missing file gets this one error; going on would add a hash failure for the same
        // cause.
        continue;
      }
      // Finding markers doesn't end the checks of this file, so it can also get a hash error
      // below.
      if (item.kind == types::ItemKind::Agent && sync::has_conflict_markers(path)) {
        findings.errors.push_back(dest + " has unresolved conflict markers");
      }
      // The hash is computed just to prove that the content can be read. It is not compared with
      // the recorded checksum, so a local edit in the store is not reported here.
      Result<std::string> checksum = hash::hash_path(path, item.kind);
      if (!checksum) {
        findings.errors.push_back("can't hash " + dest + ": " + checksum.error().message());
      }
    }
  }
}

// A store agent whose front matter is not YAML gets no native file: it is
// installed, yet no harness sees it.
void check_agent_front_matter(const lock::LockFile& lock, const stdfs::path& store, Findings& findings) {
  for (const auto& [key, item] : lock.items) {
    if (item.kind != types::ItemKind::Agent) {
      continue;
    }
    for (const lock::OutputRecord& output : item.outputs) {
      if (output.target_root != paths::StoreLayout::k_root_name || !output.state.is_installed()) {
        continue;
      }
      Result<std::string> text = platform::fs::read_document(paths::join_forward_slash(store, output.dest_path.str()));
      // A missing file is skipped in silence because check_store_files, which run calls earlier,
      // has already reported it as an error.
      if (!text) {
        continue;
      }
      auto parsed = frontmatter::parse(*text);
      if (!parsed) {
        findings.warnings.push_back(fmt::format("agent `{}` does not reach the harnesses: .kivo/{}: {}",
                                                paths::item_name_from_dest(output.dest_path.str(), item.kind),
                                                output.dest_path.str(), parsed.error().message()));
      }
    }
  }
}

// Uses the configuration after the project's and the local part are combined, so a dependency is
// judged by the merged result. A failure to combine them becomes a finding, and the comparison is
// left out.
void check_manifest_dependencies(const config::ProjectConfig& project, const lock::LockFile& lock,
                                 const stdfs::path& root, Findings& findings) {
  Result<config::EffectiveConfig> effective = config::build_effective_config(project.config, project.local, root);
  if (!effective) {
    findings.errors.push_back("config error: " + config_failure_text(effective.error()));
    return;
  }
  // Compares one way only: a locked dependency that the configuration no longer names is not
  // reported.
  for (const auto& [name, dependency] : effective->dependencies) {
    if (!lock.dependencies.contains(name)) {
      findings.errors.push_back("dependency `" + name + "` is in config but not in lock — run `" +
                                config::command_hint("kivo sync") + "`");
    }
  }
}

// An interrupted swap leaves temporary and backup entries named with a
// leading '.' beside the items; they are no items.
bool is_swap_leftover(const discover::DiscoveredItem& item) {
  std::string name = item.path.filename().string();
  return name.starts_with('.');
}

// Works from what is on disk rather than from the lock, so items the lock doesn't know are
// examined too. A failed discovery is returned as an error, which makes run end without printing a
// report.
Result<void> check_store_content(const stdfs::path& store, Findings& findings) {
  KIVO_TRY(discover::AgentsAndSkills found, discover::agents_and_skills(store));
  // Leftovers must go before both checks below: otherwise they could be reported as linked items,
  // or a leftover skill could satisfy an agent's reference.
  std::erase_if(found.agents, is_swap_leftover);
  std::erase_if(found.skills, is_swap_leftover);
  const std::string hint = config::command_hint("kivo sync");
  auto warn_linked = [&](const std::vector<discover::DiscoveredItem>& items, std::string_view kind) {
    for (const discover::DiscoveredItem& item : items) {
      if (is_link(item.path)) {
        findings.warnings.push_back("legacy symlinked " + std::string(kind) + " `" + item.name +
                                    "` detected in managed dir — run `" + hint + "` to normalize to copied content");
      }
    }
  };
  warn_linked(found.agents, "agent");
  warn_linked(found.skills, "skill");

  // The names an agent may refer to. They come from the discovered skills, so a skill created by
  // hand in the store counts as present.
  std::set<std::string> skills;
  for (const discover::DiscoveredItem& skill : found.skills) {
    skills.insert(skill.name);
  }
  std::vector<frontmatter::AgentFile> agents;
  for (const discover::DiscoveredItem& agent : found.agents) {
    agents.push_back(frontmatter::AgentFile{agent.name, agent.path});
  }
  for (const frontmatter::MissingSkillRef& missing : frontmatter::missing_skill_refs(agents, skills)) {
    std::string text = "agent `" + missing.agent + "` references missing skill `" + missing.skill + "`";
    if (missing.suggestion) {
      text += " (did you mean `" + *missing.suggestion + "`?)";
    } else {
      text += " — add a source that provides it, or create it locally in skills/" + missing.skill + "/";
    }
    findings.errors.push_back(std::move(text));
  }
  return {};
}

// Without a store directory there is nothing to keep out of version control, so the check passes
// at once.
void check_gitignore(const stdfs::path& root, Findings& findings) {
  if (!exists_following_links(paths::StoreLayout(root).root())) {
    return;
  }
  constexpr std::array<std::string_view, 4> k_accepted = {"/.kivo/", ".kivo/", "/.kivo", ".kivo"};
  bool listed = false;
  Result<std::string> text = platform::fs::read_document(root / ".gitignore");
  // An unreadable or absent .gitignore leaves `listed` false and ends in the same warning as a
  // file without the entry.
  if (text) {
    std::string_view rest = *text;
    while (!listed && !rest.empty()) {
      // The last line may lack a newline. For "build\n.kivo/" the first pass takes "build"; in the
      // second, `end` is npos, so substr yields all of ".kivo/" and the rest becomes empty, which
      // would end the loop even without a match.
      std::size_t end = rest.find('\n');
      std::string_view line = text::trim_white_space(rest.substr(0, end));
      listed = std::find(k_accepted.begin(), k_accepted.end(), line) != k_accepted.end();
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  if (!listed) {
    findings.warnings.push_back(
        ".kivo/ is not in .gitignore — add `.kivo/` to your .gitignore to avoid committing cached data");
  }
}

// Compares each installed copy in the configured targets with the checksum in the lock.
// Differences are warnings, so a locally modified copy doesn't change the exit code.
void check_target_divergence(const std::vector<std::string>& targets, const lock::LockFile& lock,
                             const stdfs::path& root, Findings& findings) {
  std::size_t problems = 0;
  for (const std::string& target : targets) {
    for (const auto& [key, item] : lock.items) {
      for (const lock::OutputRecord& output : item.outputs) {
        // A null pointer means that there is no installed checksum to compare with, so such an
        // output is passed over.
        const std::string* recorded = output.state.installed_checksum();
        if (output.target_root != target || recorded == nullptr) {
          continue;
        }
        const std::string shown = target + "/" + output.dest_path.str();
        stdfs::path path = paths::join_forward_slash(root / target, output.dest_path.str());
        // Both tests must fail for a copy to be missing. A link whose destination is gone is still
        // an entry in the target, so it goes on to the hash instead.
        if (!exists_following_links(path) && !exists_here(path)) {
          findings.warnings.push_back("missing in target: " + shown);
          ++problems;
          continue;
        }
        // A hook's plugin file is a file of the hook item, hashed as one.
        std::error_code error;
        const bool file = platform::fs::stat_entry(path, error).kind == platform::fs::EntryKind::regular;
        Result<std::string> checksum = file ? hash::hash_file(path) : hash::hash_path(path, item.kind);
        if (!checksum) {
          findings.warnings.push_back("divergent in target: " + shown +
                                      " (local modifications; failed to hash: " + checksum.error().message() + ")");
          ++problems;
        } else if (*checksum != *recorded) {
          findings.warnings.push_back("divergent in target: " + shown + " (local modifications)");
          ++problems;
        }
      }
    }
  }
  // The advice is added once, after all targets, however many problems were counted.
  if (problems != 0) {
    findings.warnings.push_back("target divergence detected; run `" + config::command_hint("kivo sync --force") +
                                "` to reset modified files or `" + config::command_hint("kivo repair") +
                                "` to restore missing files");
  }
}

}  // namespace

Result<int> run(const args::DoctorArgs& /*args*/, const config::ProjectContext& context, bool json) {
  const stdfs::path& root = context.project_root;
  const stdfs::path store = paths::StoreLayout(root).root();
  Findings findings;

  std::optional<config::ProjectConfig> project;
  if (Result<config::ProjectConfig> loaded = config::load_project_config(root)) {
    project = std::move(loaded).value();
  } else {
    // The failure is recorded and not returned, so the lock and the store are still examined;
    // `project` stays empty and guards the checks that need it.
    findings.errors.push_back("config error: " + config_failure_text(loaded.error()));
  }

  Result<lock::LockFile> lock = lock::load(root);
  if (!lock) {
    findings.errors.push_back("lock file error: " + lock.error().message());
    // The report is printed even here, so a configuration error found above is not lost when the
    // lock can't be loaded either.
    KIVO_TRY_VOID(output::print_doctor_report(findings.errors, findings.warnings, json));
    return 2;
  }

  check_store_files(*lock, store, findings);
  if (project) {
    check_manifest_dependencies(*project, *lock, root, findings);
  }
  KIVO_TRY_VOID(check_store_content(store, findings));
  check_gitignore(root, findings);

  std::vector<std::string> targets;
  if (project) {
    targets = config::effective_targets(project->settings);
  }
  // Without a loaded configuration the targets are unknown, and an existing `.agents` is then
  // reported in any case.
  if (exists_here(root / ".agents") &&
      (!project || std::find(targets.begin(), targets.end(), ".agents") == targets.end())) {
    findings.warnings.push_back(
        "legacy `.agents/` directory exists but is not an explicit target — `.kivo/` is the canonical store; "
        "remove `.agents/` after confirming no local-only content remains");
  }
  if (project) {
    check_target_divergence(targets, *lock, root, findings);
    // The front matter check concerns the native files made for harnesses, so it is left out when
    // the settings yield no target indices.
    if (!config::target_indices(project->settings).empty()) {
      check_agent_front_matter(*lock, store, findings);
    }
  }

  KIVO_TRY_VOID(output::print_doctor_report(findings.errors, findings.warnings, json));
  return findings.errors.empty() ? 0 : 2;
}

}  // namespace kivo::cli::doctor
