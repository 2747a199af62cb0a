#pragma once

#include <string>
#include <string_view>

#include "target/fixed_adapter.hpp"

namespace kivo::target {

// "extensions/kivo-{hook_name}.ts": where a hook's extension file goes in ".pi".
std::string pi_extension_path(std::string_view hook_name);

// ".pi": hooks as extension files, no configuration file at all.
class PiAdapter final : public NoConfigAdapter {
 public:
  PiAdapter();
};

}  // namespace kivo::target
