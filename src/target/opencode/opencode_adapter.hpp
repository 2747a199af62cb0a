#pragma once

#include "target/fixed_adapter.hpp"

namespace kivo::target::opencode {

// ".opencode": hooks as plugin files, MCP servers in "opencode.json".
class OpencodeAdapter final : public FixedAdapter {
 public:
  OpencodeAdapter();
};

}  // namespace kivo::target::opencode
