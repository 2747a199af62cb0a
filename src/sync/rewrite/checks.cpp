/*
 * Looks over the planned items after renaming and reports what no longer fits together: config
 * names whose item was renamed away, skill documents with schema issues, and agent references to
 * skills that are not planned. The first two append to the diagnostics they are given, while the
 * third hands its findings back to the caller. The plan is only read here, so each check stands on
 * its own and none needs another to run first. An unreadable or unparsable file yields no finding
 * instead of stopping a check.
 */
#include "sync/rewrite/checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "compiler/skills/document.hpp"
#include "discover/discover.hpp"
#include "frontmatter/frontmatter.hpp"
#include "frontmatter/skill_refs.hpp"
#include "hash/sha256.hpp"
#include "platform/process/threads.hpp"
#include "sync/workers.hpp"

namespace kivo::sync::rewrite {
namespace {

using types::ItemKind;

// Keeps the new names in the order they were first given and drops repeats, since the same rename
// can arrive from both rename lists and would otherwise be printed twice in one warning.
void give_up(GivenUpNames& given_up, ItemKind kind, const std::string& old_name, const std::string& new_name) {
  std::vector<std::string>& names = given_up[{kind, old_name}];
  if (std::find(names.begin(), names.end(), new_name) == names.end()) {
    names.push_back(new_name);
  }
}

}  // namespace

// Names are matched per kind, so a renamed skill `lint` says nothing about an agent `lint`. A
// planned item that still carries the old name silences the warning, because the config entry
// still has something to match. If `lint` became `a-lint` and `b-lint`, the message ends its list
// with "now: a-lint, b-lint".
void warn_rename_dangle(const GivenUpNames& given_up, const PlannedKindNames& planned, std::string_view name,
                        ItemKind kind, std::string_view location, Diagnostics& diagnostics) {
  std::pair<ItemKind, std::string> key{kind, std::string(name)};
  auto found = given_up.find(key);
  if (found == given_up.end() || planned.contains(key)) {
    return;
  }
  push_warning(diagnostics, "config-rename-dangle",
               fmt::format("`{}` in {} no longer matches an installed {} after rename (now: {}); update the config",
                           name, location, types::display_item_kind(kind), fmt::join(found->second, ", ")));
}

void check_dangling_config_refs(const std::vector<target::SkillRename>& skill_renames,
                                const std::vector<target::AutoRename>& auto_renames, const PlannedItems& items,
                                const PreparedSync& prepared, Diagnostics& diagnostics) {
  GivenUpNames given_up;
  for (const target::SkillRename& rename : skill_renames) {
    give_up(given_up, ItemKind::Skill, rename.from, rename.to);
  }
  for (const target::AutoRename& rename : auto_renames) {
    give_up(given_up, rename.kind, rename.from, rename.to);
  }
  if (given_up.empty()) {
    return;
  }
  // Built only once some rename is known, so a plan without renames returns before walking the
  // items.
  PlannedKindNames planned;
  for (const auto& [dest, item] : items) {
    planned.emplace(item.kind, item.name);
  }

  const config::EffectiveConfig& effective = prepared.effective;
  if (const auto& fanout = effective.settings.halvoran.fanout) {
    for (const std::string& agent : fanout->agents) {
      warn_rename_dangle(given_up, planned, agent, ItemKind::Agent, "[settings.halvoran.fanout].agents", diagnostics);
    }
  }
  // Each overlay name once: the project's in file order, then the local
  // manifest's new ones.
  std::set<std::string_view> overlay_names;
  for (const config::AgentOverlays* overlays : {&prepared.config.agents, &prepared.local_config.agents}) {
    for (const auto& [name, overlay] : *overlays) {
      // The set holds views of the overlay keys in `prepared`, which is const here and outlives
      // it. A name present in both manifests is warned about once.
      if (overlay_names.insert(name).second) {
        warn_rename_dangle(given_up, planned, name, ItemKind::Agent, fmt::format("[agents.{}] overlay", name),
                           diagnostics);
      }
    }
  }
  for (const auto& [name, overlay] : effective.skills) {
    warn_rename_dangle(given_up, planned, name, ItemKind::Skill, fmt::format("[skills.{}] overlay", name),
                       diagnostics);
  }
}

void check_skill_documents(const PlannedItems& items, Diagnostics& diagnostics) {
  std::vector<const PlannedItem*> skills;
  for (const auto& [dest, item] : items) {
    if (item.kind == ItemKind::Skill) {
      skills.push_back(&item);
    }
  }
  // Read and parsed side by side on a large plan, reported in plan order.
  constexpr std::size_t k_per_group = 16;
  // Below this many skills a single worker does everything. With 100 skills there are (100 + 15) /
  // 16 = 7 groups, so at most 7 threads are asked for; with 200 there are 13 groups and the cap of
  // 8 applies.
  constexpr std::size_t k_fewest_for_workers = 64;
  constexpr std::size_t k_most_workers = 8;
  // Sized up front and indexed like `skills`: each worker writes only the slots of its own group,
  // so no lock is needed and the vector must not grow while they run.
  std::vector<std::optional<compiler::skills::SkillFieldIssues>> found(skills.size());
  const std::size_t groups = (skills.size() + k_per_group - 1) / k_per_group;
  const std::size_t workers = skills.size() < k_fewest_for_workers
                                  ? 1
                                  : platform::process::thread_count(std::min(groups, k_most_workers));
  run_on_workers(groups, workers, [&](std::size_t group) {
    // The last group may be short: for 100 skills, group 6 covers indexes 96 to 99.
    const std::size_t end = std::min(skills.size(), (group + 1) * k_per_group);
    for (std::size_t i = group * k_per_group; i < end; ++i) {
      const PlannedItem& item = *skills[i];
      std::error_code error;
      // The `error_code` overload does not throw; on failure it returns false and the path is then
      // read as a plain file.
      bool is_dir = std::filesystem::is_directory(item.staged_path, error);
      Result<std::string> text = discover::read_text_file(is_dir ? std::filesystem::path(item.staged_path) / "SKILL.md"
                                                                    : std::filesystem::path(item.staged_path));
      // Leaves the slot empty, which the reporting loop below takes as nothing to report.
      if (!text) {
        continue;
      }
      compiler::skills::SkillFieldIssues& issues = found[i].emplace();
      std::ignore = compiler::skills::parse_skill_document(*text, issues);  // only its issues are wanted here
    }
  });
  // Diagnostics are appended here and not in the workers, so their order does not depend on which
  // thread finished first.
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (found[i]) {
      compiler::skills::emit_schema_diagnostics(diagnostics, skills[i]->name, *found[i]);
    }
  }
}

// Collects all planned skill names before looking at any agent, since an agent may come earlier in
// the plan than the skill it refers to.
std::vector<MissingSkillRef> missing_skill_refs(const PlannedItems& items) {
  std::set<std::string> known;
  for (const auto& [dest, item] : items) {
    if (item.kind == ItemKind::Skill) {
      known.insert(item.name);
    }
  }
  std::vector<MissingSkillRef> missing;
  for (const auto& [dest, agent] : items) {
    if (agent.kind != ItemKind::Agent) {
      continue;
    }
    std::vector<std::string> refs;
    // Text already changed in memory takes precedence over the staged file, which would still show
    // the references from before the rewrite.
    if (agent.content) {
      auto parsed = frontmatter::parse(*agent.content);
      if (!parsed) {
        continue;
      }
      refs = frontmatter::skill_refs(parsed->mapping);
    } else {
      // The planned checksum is that of the staged file's bytes.
      std::optional<hash::Digest> digest = hash::digest_of_checksum(agent.source_checksum);
      // Without a usable digest the file is read by path alone. A failed read leaves `refs` empty,
      // so that agent reports nothing.
      Result<std::vector<std::string>> read = digest ? frontmatter::read_agent_skill_refs(agent.staged_path, *digest)
                                                     : frontmatter::read_agent_skill_refs(agent.staged_path);
      if (read) {
        refs = std::move(read).value();
      }
    }
    for (std::string& skill : refs) {
      if (!known.contains(skill)) {
        // The suggestion must be computed before the next line moves `skill` away.
        std::optional<std::string> suggestion = frontmatter::suggest_similar(skill, known);
        missing.push_back(MissingSkillRef{agent.name, std::move(skill), std::move(suggestion)});
      }
    }
  }
  return missing;
}

}  // namespace kivo::sync::rewrite
