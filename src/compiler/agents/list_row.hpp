#pragma once

#include <filesystem>
#include <string>

#include "error/result.hpp"
#include "jsonio/value.hpp"

namespace kivo::compiler::agents {

// The summary of one agent in the JSON form of the agents listing; the
// listing chooses the values.
struct AgentListRow {
  std::string name;
  std::string description;
  std::string mode;
  std::string scope;
  std::filesystem::path source_path;
};

// The row as one object with its keys in field order; the path is written
// as it is held. A path that is not UTF-8 fails with "path contains invalid
// UTF-8 characters".
Result<jsonio::Value, std::string> agent_list_row_json(const AgentListRow& row);

}  // namespace kivo::compiler::agents
