#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "jsonio/value.hpp"

namespace kivo::target {

// A whole configuration file. Read, its objects hold one member per key in
// byte order of the keys at every level; it is written in that order too
// (`serialize_config`), whatever order later changes left.
using JsonDocument = jsonio::Value;

// Same type and value, objects compared as maps (of a repeated key the last
// member counts). Numbers must be of one kind: integers compare by value
// whatever sign form they are held in, and never equal a float.
bool json_equal(const JsonDocument& a, const JsonDocument& b);

// The document of `text`, read from `path`. Text the shared reader refuses
// (not one JSON value, an empty text, a byte-order mark, a comment, a number
// beyond a double, text that is not UTF-8, a key given twice in one object)
// gives "{} is not valid JSON: {}".
Result<JsonDocument> parse_json_config(std::string_view text, const std::filesystem::path& path);

// The document of the existing file `path`. A file that cannot be read, is
// no regular file or is larger than `platform::fs::k_max_document_bytes`
// is the I/O error naming it; its text as in `parse_json_config`.
Result<JsonDocument> read_json_config(const std::filesystem::path& path);

// The written form: two spaces per level, keys sorted, UTF-8 kept, no final
// line break. Text that is not UTF-8 fails, naming the byte.
Result<std::string> serialize_config(const JsonDocument& document, const std::filesystem::path& path);

// "failed to serialize {}: {}".
AppError serialize_error(const std::filesystem::path& path, std::string_view what);

// "{} is not a JSON object".
AppError not_a_json_object(const std::filesystem::path& path);

// "{}: {member} is not an object".
AppError member_not_an_object(const std::filesystem::path& path, std::string_view member);

// Appends copies of `entries`, in order, to the array of `event` in the
// hooks object, creating it when absent, except those the array already
// holds (each element held answers for one equal entry). True when
// something was appended. A member that is not an array gives "{}:
// hooks.{} is not an array".
Result<bool> append_hook_entries(JsonDocument& hooks, std::string_view event, const std::vector<jsonio::Value>& entries,
                                 const std::filesystem::path& path);

struct HookEntryRemoval {
  std::size_t not_found = 0;
  bool removed = false;
};

// For each expected entry in order, removes the first element of the
// event's array that is `json_equal` to it. An absent or non-array member
// finds nothing. A member emptied by the removal goes too.
HookEntryRemoval remove_hook_entries(JsonDocument& hooks, std::string_view event,
                                     const std::vector<JsonDocument>& expected);

// Removes from the servers object the member named by each "mcp:{name}"
// ownership key of `keys`; other keys, and names it does not hold, change
// nothing.
void remove_mcp_servers(JsonDocument& servers, const std::set<std::string>& keys);

// What an update does with a file that does not exist.
enum class WhenMissing : std::uint8_t {
  // Works on an empty object and creates the file.
  StartEmpty,
  // Leaves it missing; the change is not run.
  Leave,
};

// A change's verdict on its document.
enum class ChangeVerdict : std::uint8_t {
  Write,
  Leave,
  // The change took out the last of what kivo had put in the file, leaving
  // nothing: the file goes. One reached through a link is written instead
  // (the link is the user's).
  Remove,
};

using DocumentChange = std::function<Result<ChangeVerdict>(JsonDocument& document)>;

// Reads `path`, runs `change` on its document and, when told to, replaces
// the file with the result in the written layout, through
// `fs::write_if_changed` (identical bytes leave the file and its time stamps
// alone). Harnesses write their own settings while they run, so the file
// is read again just before it is replaced: when its bytes changed since
// the first read, the whole update starts again from the new content, once;
// a second change is an error and the file keeps what the other program
// wrote. `change` may therefore run twice and must start afresh each time.
// True when the file was brought to the new text or removed. The file is read as
// `read_json_config` reads it.
Result<bool> update_json_file(const std::filesystem::path& path, WhenMissing when_missing,
                              const DocumentChange& change);

}  // namespace kivo::target
