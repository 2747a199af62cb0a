#pragma once

#include <filesystem>
#include <vector>

#include "config/install_dep.hpp"
#include "discover/discovered_item.hpp"

namespace kivo::sync::target {

// The items at least one of `filters` selects, in discovery order. Agents
// whose skill references a filter needs are read below `content_root`; an
// agent that cannot be read references nothing.
std::vector<discover::DiscoveredItem> select_items(const std::vector<discover::DiscoveredItem>& discovered,
                                                   const std::vector<config::DependencyFilter>& filters,
                                                   const std::filesystem::path& content_root);

}  // namespace kivo::sync::target
