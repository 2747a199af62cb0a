/*
 * Puts `halvoran ` before a suggested command when the environment sets HALVORAN_MANAGED to 1;
 * otherwise returns it unchanged.
 */
#include "config/command_hint.hpp"

#include "platform/env.hpp"

namespace kivo::config {

bool halvoran_managed() { return platform::env::equals("HALVORAN_MANAGED", "1"); }

std::string command_hint(std::string_view command) {
  if (halvoran_managed()) {
    std::string out = "halvoran ";
    out += command;
    return out;
  }
  return std::string(command);
}

}  // namespace kivo::config
