/*
 * Narrows discovered items to those that at least one filter picks. `select_items` keeps one flag
 * per item and visits each filter with the same `FilterSelection`, whose call operators set flags
 * and never clear them. The result is therefore a union: the order of the filters does not matter,
 * and an item picked twice comes out once. No filters means no items.
 */
#include "sync/target/select.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "frontmatter/skill_refs.hpp"
#include "types/path_text.hpp"

namespace kivo::sync::target {
namespace {

using discover::DiscoveredItem;
using types::ItemKind;

void add_refs_of(const DiscoveredItem& agent, const std::filesystem::path& content_root, std::set<std::string>& out) {
  Result<std::vector<std::string>> refs = frontmatter::read_agent_skill_refs(content_root / agent.path);
  if (refs) {
    out.insert(refs->begin(), refs->end());
  }
}

// What one filter selects, marked in `selected` (parallel to `discovered`).
class FilterSelection {
 public:
  FilterSelection(const std::vector<DiscoveredItem>& discovered, const std::filesystem::path& content_root,
                  std::vector<bool>& selected)
      : m_discovered(discovered), m_content_root(content_root), m_selected(selected) {}

  void operator()(const config::DependencyFilter::All&) { mark([](const DiscoveredItem&) { return true; }); }

  // The listed agents and skills go into one set of names, matched without regard to kind: listing
  // agent `a` also selects a skill called `a`. If that agent references skill `s`, `s` is selected
  // too.
  void operator()(const config::DependencyFilter::Include& include) {
    std::set<std::string> names(include.agents.begin(), include.agents.end());
    names.insert(include.skills.begin(), include.skills.end());
    for (const std::string& agent_name : include.agents) {
      auto agent = std::find_if(m_discovered.begin(), m_discovered.end(), [&](const DiscoveredItem& item) {
        return item.kind == ItemKind::Agent && item.name == agent_name;
      });
      // A listed name that matches no agent adds no references and is not reported.
      if (agent != m_discovered.end()) {
        add_refs_of(*agent, m_content_root, names);
      }
    }
    mark([&](const DiscoveredItem& item) { return names.contains(item.name); });
  }

  // Marks everything but the named items, so an excluded item still comes out if another filter
  // marks it. A name may also be the item's path.
  void operator()(const config::DependencyFilter::Exclude& exclude) {
    mark([&](const DiscoveredItem& item) {
      std::string path = types::to_slash_text(item.path);
      return std::none_of(exclude.names.begin(), exclude.names.end(), [&](const std::string& name) {
        return name == item.name || types::slash_paths_equal(name, path);
      });
    });
  }

  void operator()(const config::DependencyFilter::OnlySkills&) {
    mark([](const DiscoveredItem& item) { return item.kind == ItemKind::Skill; });
  }

  void operator()(const config::DependencyFilter::OnlyAgents&) {
    // Counts references from every discovered agent, since this filter selects them all.
    const std::set<std::string>& referenced = all_agent_refs();
    mark([&](const DiscoveredItem& item) {
      return item.kind == ItemKind::Agent || (item.kind == ItemKind::Skill && referenced.contains(item.name));
    });
  }

 private:
  template <class Pred>
  void mark(Pred pred) {
    for (std::size_t i = 0; i < m_discovered.size(); ++i) {
      if (!m_selected[i] && pred(m_discovered[i])) {
        m_selected[i] = true;
      }
    }
  }

  // Read once, however many filters ask.
  const std::set<std::string>& all_agent_refs() {
    if (!m_all_refs) {
      // Set before the loop, so that a package without references is also remembered as read.
      m_all_refs.emplace();
      for (const DiscoveredItem& item : m_discovered) {
        if (item.kind == ItemKind::Agent) {
          add_refs_of(item, m_content_root, *m_all_refs);
        }
      }
    }
    return *m_all_refs;
  }

  const std::vector<DiscoveredItem>& m_discovered;
  const std::filesystem::path& m_content_root;
  std::vector<bool>& m_selected;
  std::optional<std::set<std::string>> m_all_refs;
};

}  // namespace

std::vector<DiscoveredItem> select_items(const std::vector<DiscoveredItem>& discovered,
                                         const std::vector<config::DependencyFilter>& filters,
                                         const std::filesystem::path& content_root) {
  std::vector<bool> selected(discovered.size(), false);
  FilterSelection selection(discovered, content_root, selected);
  for (const config::DependencyFilter& filter : filters) {
    // The visitor is passed as a named object, not made anew, so the references it has read serve
    // later filters.
    std::visit(selection, filter.value);
  }
  std::vector<DiscoveredItem> out;
  for (std::size_t i = 0; i < discovered.size(); ++i) {
    if (selected[i]) {
      out.push_back(discovered[i]);
    }
  }
  return out;
}

}  // namespace kivo::sync::target
