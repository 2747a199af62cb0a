/*
 * Builds the tables that give each model alias its definition, out of the built-in list, the
 * aliases of packages and those of the project. Each builder returns a table of its own and leaves
 * its other inputs untouched. A project's entry replaces a package's entry of the same name, while
 * between packages the first one listed stays. The built-ins are a fallback for a whole table and
 * not a layer under it, so one declared alias is enough to leave `opus` and the others out.
 */
#include "models/alias_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace kivo::models {
namespace {

bool any_package_alias(std::span<const PackageAliases> packages) {
  return std::any_of(packages.begin(), packages.end(),
                     [](const PackageAliases& package) { return !package.second.empty(); });
}

Diagnostic alias_conflict(std::string_view name, std::string_view earlier, std::string_view later) {
  Diagnostic diagnostic;
  // Numbered placeholders let the alias and the earlier package each appear twice while being
  // passed once.
  diagnostic.message = fmt::format(
      "model alias `{0}` defined by both `{1}` and `{2}` \u2014 using {1} (declared first)\n"
      "  \u2192 add [models.{0}] to your kivo.toml to resolve explicitly",
      name, earlier, later);
  diagnostic.context = std::string(later);
  diagnostic.code = "model-alias-conflict";
  diagnostic.level = DiagnosticLevel::Warning;
  return diagnostic;
}

}  // namespace

void insert_builtin_alias(AliasTable& table, std::string_view name, std::string_view provider,
                          std::vector<std::string> match, std::vector<std::string> exclude) {
  ModelAlias alias;
  alias.spec.value = AliasSpec::AutoResolve{std::move(match), std::move(exclude), std::string(provider)};
  table.insert_or_assign(std::string(name), std::move(alias));
}

AliasTable builtin_aliases() {
  AliasTable table;
  insert_builtin_alias(table, "opus", "anthropic", {"*opus*"}, {});
  insert_builtin_alias(table, "sonnet", "anthropic", {"*sonnet*"}, {});
  insert_builtin_alias(table, "haiku", "anthropic", {"*haiku*"}, {});
  insert_builtin_alias(table, "codex", "openai", {"*codex*"}, {"*-mini", "*-spark", "*-max"});
  insert_builtin_alias(table, "gpt", "openai", {"gpt-5*"}, {"*codex*", "*-mini", "*-nano", "*-chat", "*-turbo"});
  insert_builtin_alias(table, "gemini", "google", {"gemini*", "*pro*"}, {"*-customtools"});
  return table;
}

AliasTable build_alias_table(const AliasTable& lock_aliases, const AliasTable* project) {
  if (lock_aliases.empty() && (project == nullptr || project->empty())) {
    return builtin_aliases();
  }
  AliasTable table = lock_aliases;
  if (project != nullptr) {
    for (const auto& [name, alias] : *project) {
      table.insert_or_assign(name, alias);
    }
  }
  return table;
}

AliasTable merge_dependency_aliases(const AliasTable& project, std::span<const PackageAliases> packages,
                                    Diagnostics& diagnostics) {
  if (project.empty() && !any_package_alias(packages)) {
    return builtin_aliases();
  }
  AliasTable table;
  // The views point into the names held by `packages`, which outlive this call, so no text is
  // copied.
  std::unordered_map<std::string_view, std::string_view> supplied_by;
  for (const auto& [package, aliases] : packages) {
    for (const auto& [name, alias] : aliases) {
      // Tested before `supplied_by` is touched, so a name the project settles draws no warning
      // however many packages declare it.
      if (project.contains(name)) {
        continue;
      }
      // A repeat leaves the first package on record. If `a`, `b` and `c` all declare `fast`, the
      // warnings name `a` and `b`, then `a` and `c`.
      auto [earlier, inserted] = supplied_by.try_emplace(name, package);
      if (!inserted) {
        diagnostics.push_back(alias_conflict(name, earlier->second, package));
        continue;
      }
      table.insert_or_assign(name, alias);
    }
  }
  for (const auto& [name, alias] : project) {
    table.insert_or_assign(name, alias);
  }
  return table;
}

AliasTable collect_dependency_aliases(std::span<const PackageAliases> packages) {
  AliasTable table;
  for (const auto& [package, aliases] : packages) {
    for (const auto& [name, alias] : aliases) {
      // `insert_or_assign` alone would let the last package win.
      if (!table.contains(name)) {
        table.insert_or_assign(name, alias);
      }
    }
  }
  return table;
}

}  // namespace kivo::models
