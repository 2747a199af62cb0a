#pragma once

#include "target/fixed_adapter.hpp"

namespace kivo::target {

// ".agents": the harness-neutral target that takes every kind of item and
// receives no hooks or configuration entries.
class AgentsAdapter final : public NoConfigAdapter {
 public:
  AgentsAdapter();
  std::optional<types::DestPath> item_destination(types::ItemKind kind, std::string_view name) const override;
};

}  // namespace kivo::target
