#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.hpp"

// What tests compare of a diagnostics list: its codes and messages in order.
namespace kivo::test {

inline std::vector<std::string> codes_of(const diagnostic::Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const diagnostic::Diagnostic& diagnostic : diagnostics) {
    out.push_back(diagnostic.code);
  }
  return out;
}

inline std::vector<std::string> messages_of(const diagnostic::Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const diagnostic::Diagnostic& diagnostic : diagnostics) {
    out.push_back(diagnostic.message);
  }
  return out;
}

// The message of the first diagnostic with `code`; "no {code}" when none
// has it, so a failed comparison names what was missing.
inline std::string message_of(const diagnostic::Diagnostics& diagnostics, std::string_view code) {
  for (const diagnostic::Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == code) {
      return diagnostic.message;
    }
  }
  return "no " + std::string(code);
}

}  // namespace kivo::test
