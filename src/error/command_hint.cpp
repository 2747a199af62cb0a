#include "error/command_hint.hpp"

#include <cstdlib>
#include <cstring>

namespace kivo::config {

bool halvoran_managed() {
  // Read here and not through platform::env: the error texts that suggest
  // commands sit below the platform layer.
  const char* value = std::getenv("HALVORAN_MANAGED");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string command_hint(std::string_view command) {
  if (halvoran_managed()) {
    std::string out = "halvoran ";
    out += command;
    return out;
  }
  return std::string(command);
}

}  // namespace kivo::config
