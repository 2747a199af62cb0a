/*
 * Turns a hook's fragment file for one target into what gets written. A native fragment is parsed,
 * narrowed to its event map, checked event by event and expanded string by string; a plugin
 * fragment is expanded as raw text. Both routes look up the target's table, build the path with
 * `fragment_path` and read through `read_fragment`, which confines the file to the package root.
 * The first problem ends the call with an error, and the target must be a key of
 * `package.targets`, or an assertion fails.
 */
#include "compiler/hooks/fragment.hpp"

#include <fmt/format.h>

#include <array>

#include "jsonio/parse.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"
#include "types/path_text.hpp"

namespace kivo::compiler::hooks {
namespace {

constexpr std::string_view k_hook_dir_placeholder = "${KIVO_HOOK_DIR}";

AppError fragment_error(const std::filesystem::path& path, std::string_view text) {
  return error::invalid_config(fmt::format("{}: {}", path.string(), text));
}

AppError top_level_error(const std::filesystem::path& path) {
  return fragment_error(path, "fragment top level must be an event-keyed JSON object");
}

// The system's text, or our own refusal's.
std::string read_failure_text(const AppError& error) {
  if (const auto* io = error.get_if<AppError::Io>()) {
    return io->detail.empty() ? io->source.message() : io->detail;
  }
  return error.message();
}

// The fragment's text, read only where it resolves inside the package root
// (a fragment linked to a file elsewhere would be copied into a harness's
// configuration), and only when it is UTF-8 within the document cap.
Result<std::string> read_fragment(const HookPackage& package, const std::filesystem::path& path) {
  // The package root holds `hooks`, which holds the hook directory.
  std::filesystem::path root = package.dir.parent_path().parent_path();
  // With `dir` at `pkg/hooks/lint`, `root` is `pkg`: a fragment linked to another place in the
  // package can be read, one linked outside it fails. A failure to open the bounds is carried into
  // `bytes`, so both failures get the same message below.
  Result<platform::fs::TreeBounds> bounds = platform::fs::TreeBounds::of(root);
  Result<std::string> bytes = bounds ? platform::fs::read_document_inside(*bounds, path)
                                     : Result<std::string>(std::move(bounds).error());
  if (!bytes) {
    return fragment_error(path, "failed to read fragment: " + read_failure_text(bytes.error()));
  }
  return bytes;
}

bool is_hook_file_key(std::string_view key) { return key == "description" || key == "version" || key == "hooks"; }

// The event map of a fragment: the top level, or the "hooks" member of a
// whole hook file.
const jsonio::Value* event_map_of(const jsonio::Value& document) {
  // One foreign key is enough to make the top level the event map. `{"version": 1, "hooks": {}}`
  // yields the inner object, but `{"hooks": {}, "Stop": []}` yields the document itself, where
  // `hooks` is then judged as an event name. The result may be a value of another kind, so the
  // caller checks that it is an object.
  bool hook_file = document.find("hooks") != nullptr;
  for (const jsonio::Member& member : document.members()) {
    hook_file = hook_file && is_hook_file_key(member.key);
  }
  return hook_file ? document.find("hooks") : &document;
}

std::string joined_events(std::span<const std::string_view> events) {
  std::string out;
  for (std::string_view event : events) {
    if (!out.empty()) {
      out += ", ";
    }
    out += event;
  }
  return out;
}

bool is_allowed(std::span<const std::string_view> allowed, std::string_view event) {
  for (std::string_view name : allowed) {
    if (name == event) {
      return true;
    }
  }
  return false;
}

// A Windows directory `C:\p\lint` is written `C:/p/lint`, so replacing raw plugin text brings in
// no backslash that the plugin's language could read as an escape.
std::string hook_dir_text(const std::filesystem::path& hook_dir) {
  return types::forward_slashes(text::utf8_lossy(hook_dir.string()));
}

std::string replace_placeholder(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    // For `a${KIVO_HOOK_DIR}/b` and the replacement `/h`, the placeholder is found at 1, `a` and
    // `/h` are appended and `start` moves to 1 + 16 = 17; the next search finds nothing and
    // appends `/b`, giving `a/h/b`.
    std::size_t found = text.find(k_hook_dir_placeholder, start);
    if (found == std::string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, found - start));
    out.append(replacement);
    start = found + k_hook_dir_placeholder.size();
  }
}

// Builds a new value and leaves the input alone, recursing as deep as the value nests. Kinds that
// hold neither strings nor children are copied as they are.
jsonio::Value expand_json_with(const jsonio::Value& value, std::string_view replacement) {
  switch (value.kind()) {
    case jsonio::Kind::String:
      return jsonio::Value::string(replace_placeholder(value.as_string(), replacement));
    case jsonio::Kind::Array: {
      jsonio::Value out = jsonio::Value::array();
      for (const jsonio::Value& item : value.items()) {
        out.push_back(expand_json_with(item, replacement));
      }
      return out;
    }
    case jsonio::Kind::Object: {
      jsonio::Value out = jsonio::Value::object();
      for (const jsonio::Member& member : value.members()) {
        out.insert(member.key, expand_json_with(member.value, replacement));
      }
      return out;
    }
    default:
      return value;
  }
}

const HookTarget& target_table(const HookPackage& package, std::string_view target) {
  auto found = package.targets.find(std::string(target));
  KIVO_ASSERT(found != package.targets.end());
  return found->second;
}

}  // namespace

Result<HookEventMap> compile_native_fragment(const HookPackage& package, std::string_view target,
                                             std::span<const std::string_view> allowed_events,
                                             const std::filesystem::path& hook_dir, Diagnostics& diagnostics,
                                             ReportUnchecked report) {
  const HookTarget& table = target_table(package, target);
  std::filesystem::path path = fragment_path(package, target);
  KIVO_TRY(std::string text, read_fragment(package, path));
  // Parsed before the placeholder is replaced, so a hook directory holding
  // quotes or backslashes cannot change the document.
  jsonio::JsonResult<jsonio::Value> document = jsonio::parse(text, jsonio::RepeatedKeys::Refused);
  if (!document) {
    return fragment_error(path, "fragment is not valid JSON: " + document.error().text());
  }
  if (!document->is_object()) {
    return top_level_error(path);
  }
  const jsonio::Value* events = event_map_of(*document);
  if (!events->is_object()) {
    return top_level_error(path);
  }
  // Sorting by name makes the first error and the order of the warnings independent of the order
  // in the file. `emplace` would silently keep the first of two equal keys, but the parse has
  // already refused repeats. Keys and pointers borrow from `document`, which must stay alive
  // through the loop.
  std::map<std::string_view, const jsonio::Value*> by_name;
  for (const jsonio::Member& member : events->members()) {
    by_name.emplace(member.key, &member.value);
  }
  std::string replacement = hook_dir_text(hook_dir);
  HookEventMap compiled;
  for (const auto& [event, entries] : by_name) {
    if (!is_allowed(allowed_events, event)) {
      // An absent `unchecked` and an explicit `false` both refuse the event. With `true` only the
      // name check is waived: the value must still be an array.
      if (table.unchecked != true) {
        return fragment_error(
            path, fmt::format("unknown event `{}` for target `{}`; valid events: {}; use `unchecked = true` to pass a "
                              "newer native event through verbatim",
                              event, target, joined_events(allowed_events)));
      }
      if (report == ReportUnchecked::yes) {
        diagnostic::push_warning(
            diagnostics, "hook-event-unchecked",
            fmt::format("hook `{}` passes unknown event `{}` through verbatim to `{}` because `unchecked = true`",
                        package.name, event, target));
      }
    }
    if (!entries->is_array()) {
      return fragment_error(path, fmt::format("event `{}` value must be an array", event));
    }
    // Indexing creates the event before any entry is added, which is how an empty array still
    // leaves its event in the result.
    std::vector<jsonio::Value>& list = compiled[std::string(event)];
    list.reserve(entries->items().size());
    for (const jsonio::Value& entry : entries->items()) {
      list.push_back(expand_json_with(entry, replacement));
    }
  }
  return compiled;
}

Result<std::string> compile_plugin_fragment(const HookPackage& package, std::string_view target,
                                            const std::filesystem::path& hook_dir) {
  // Presence alone counts, so even `unchecked = false` is refused: this route checks no events
  // that the key could relax.
  if (target_table(package, target).unchecked.has_value()) {
    return fragment_error(package.dir / "hook.toml",
                          fmt::format("target `{}` uses file-mode fragments; `unchecked` is not supported because "
                                      "file contents and events are not validated",
                                      target));
  }
  std::filesystem::path path = fragment_path(package, target);
  KIVO_TRY(std::string text, read_fragment(package, path));
  // The whole text is expanded, so a placeholder in an object key or a code comment is replaced
  // too, unlike on the native route.
  return replace_placeholder(text, hook_dir_text(hook_dir));
}

std::string expand_hook_dir(std::string_view text, const std::filesystem::path& hook_dir) {
  return replace_placeholder(text, hook_dir_text(hook_dir));
}

jsonio::Value expand_hook_dir_json(const jsonio::Value& value, const std::filesystem::path& hook_dir) {
  return expand_json_with(value, hook_dir_text(hook_dir));
}

}  // namespace kivo::compiler::hooks
