#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/effective_config.hpp"
#include "resolve/records.hpp"
#include "support/temp_dir.hpp"
#include "sync/target/plan.hpp"
#include "support/diagnostic_texts.hpp"

// Real package trees on disk with a hand-built graph over them, standing
// where resolution and staging would have left them.
namespace kivo::sync::testing {

using RenamePairs = std::vector<std::pair<std::string, std::string>>;

inline config::DependencyFilter all_items() { return {config::DependencyFilter::All{}}; }

// "---\nskills: [a, b]\n---\nbody\n", or no block for no skills.
inline std::string agent_text(const std::vector<std::string>& skills, std::string_view extra = "") {
  std::string refs;
  for (const std::string& skill : skills) {
    refs += (refs.empty() ? "" : ", ") + skill;
  }
  return "---\nskills: [" + refs + "]\n" + std::string(extra) + "---\nbody\n";
}

class PlanFixture : public ::testing::Test {
 public:
  std::filesystem::path package_root(const std::string& name) const { return m_tmp / "pkgs" / name; }

  void write(const std::string& package, const std::string& rel, std::string_view text) const {
    test::write_file(package_root(package) / rel, text);
  }
  void skill(const std::string& package, const std::string& name) const {
    write(package, "skills/" + name + "/SKILL.md", "---\nname: " + name + "\ndescription: d\n---\nbody\n");
  }

  // A package of the graph that the project reaches only through others.
  void add_package(const std::string& name, std::vector<std::string> dependencies = {}) {
    resolve::ResolvedPackage package;
    package.name = name;
    package.located = {package_root(name), package_root(name)};
    package.dependencies = std::move(dependencies);
    std::filesystem::create_directories(package_root(name));
    graph.packages.insert_or_assign(name, std::move(package));
    graph.package_names.push_back(name);
    std::sort(graph.package_names.begin(), graph.package_names.end());
  }
  // Copies a real plugin folder of agents to the package root.
  void copy_real_plugin(const std::string& package) const {
    std::filesystem::path category =
        std::filesystem::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents/categories/04-quality-security";
    std::filesystem::create_directories(package_root(package).parent_path());
    std::filesystem::copy(category, package_root(package), std::filesystem::copy_options::recursive);
  }

  // A package the project depends on, with its entry's filter and renames.
  void depend(const std::string& name, config::DependencyFilter filter = all_items(), RenamePairs renames = {},
              std::vector<std::string> dependencies = {}) {
    add_package(name, std::move(dependencies));
    config::EffectiveDependency entry;
    entry.filter = std::move(filter);
    entry.rename = std::move(renames);
    effective.dependencies.insert_or_assign(name, std::move(entry));
  }

  Result<target::TargetPlan> plan() { return target::plan_target(graph, effective, diagnostics); }

  // The destinations of a plan, in plan order.
  static std::vector<std::string> dests(const target::TargetPlan& plan) {
    std::vector<std::string> out;
    for (const auto& [dest, item] : plan.items) {
      out.push_back(dest);
    }
    return out;
  }

  std::vector<std::string> codes() const { return test::codes_of(diagnostics); }

  const std::filesystem::path& tmp() const { return m_tmp.path(); }

  resolve::ResolvedGraph graph;
  config::EffectiveConfig effective;
  Diagnostics diagnostics;

 private:
  test::TempDir m_tmp;
};

}  // namespace kivo::sync::testing
