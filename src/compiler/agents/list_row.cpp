/*
 * Builds the JSON object for one listing row, refusing a bad path before any key is inserted.
 */
#include "compiler/agents/list_row.hpp"

#include "text/unicode.hpp"

namespace kivo::compiler::agents {

Result<jsonio::Value, std::string> agent_list_row_json(const AgentListRow& row) {
  const std::string& path = row.source_path.native();
  // Only the path is checked: a native path may hold arbitrary bytes, whereas JSON text has to be
  // valid Unicode.
  if (!text::is_valid_utf8(path)) {
    return std::string("path contains invalid UTF-8 characters");
  }
  jsonio::Value object = jsonio::Value::object();
  object.insert("name", jsonio::Value::string(row.name));
  object.insert("description", jsonio::Value::string(row.description));
  object.insert("mode", jsonio::Value::string(row.mode));
  object.insert("scope", jsonio::Value::string(row.scope));
  object.insert("source_path", jsonio::Value::string(path));
  return object;
}

}  // namespace kivo::compiler::agents
