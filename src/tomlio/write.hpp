#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

// The writer of the program's TOML files. A record writer builds a `Value`
// (tables with entries in the record's key order, leaving out what its rules
// omit) and hands the document to `write_document`:
//
//   tomlio::Value table = tomlio::Value::table();
//   table.insert("name", tomlio::Value::string(info.name));
//   if (info.description) {
//     table.insert("description", tomlio::Value::string(*info.description));
//   }
//   tomlio::Value document = tomlio::Value::table();
//   document.insert("package", std::move(table));
//   tomlio::TomlResult<std::string> text = tomlio::write_document(document);
namespace kivo::tomlio {

// Lays `document` (a table) out as TOML text:
// - In every table, the entries written as `key = value` come first, in their
//   order, then the sub-tables and arrays of tables, in their order (TOML
//   allows no plain key after a sub-table). Mark a table inline
//   (`Value::inline_table`, `set_inline`) to keep it in its key's place as
//   `{ a = 1, b = 2 }`.
// - A table gets a header naming its full key path ("[items.\"agent/coder\"]"),
//   except one that holds only sub-tables and arrays of tables; an empty
//   table is a header with nothing under it.
// - An array whose elements are all (not inline) tables is an array of tables,
//   one "[[path]]" block per element; an empty array is "[]".
// - An array of two or more values is written one element per line, indented
//   by four spaces, each followed by a comma; shorter arrays, and arrays inside
//   arrays or inline tables, stay on one line.
// - A blank line comes before every header but the first line of the text.
// - Keys are bare when they can be, else quoted; strings are basic strings
//   with TOML escapes; floats are written so that they read back equal.
// Fails, naming the place, on a key given twice in one table and on a key or
// string that is not UTF-8 (the text would not read back).
TomlResult<std::string> write_document(const Value& document);

// A document given member by member, written in the bytes `write_document`
// gives the table of those members in that order, without the table held
// whole: each member is checked and laid out as it comes. The plain members
// (the ones written as "key = value") come before the first section.
class DocumentWriter {
 public:
  TomlStatus member(const std::string& key, const Value& value);
  // A table `path` deep, each of its parents a table of sections only (one
  // item of a long map of tables): written as `write_document` writes it
  // where it stands. A parent with no such table at all is a `member` of
  // its own, an empty table.
  TomlStatus nested(const std::vector<std::string>& path, const Value& table);
  // The text written since the last call; what follows continues it.
  std::string take();

 private:
  std::string m_out;
  bool m_taken = false;  // text was taken out already
};

// One value as it stands after "key = " (arrays on one line).
std::string write_inline(const Value& value);

// An array of strings, for list fields.
Value string_array(const std::vector<std::string>& texts);

// Appends `key` as a string entry when `text` is set, for optional fields.
void insert_text(Value& table, std::string_view key, const std::optional<std::string>& text);

}  // namespace kivo::tomlio
