/*
 * Lays a lock out as TOML text and returns it whole or puts it on disk. `render_lock` takes
 * `LockText` through version, dependencies, items and config entries, then adds the model aliases.
 * The text gathers in one buffer that goes to a sink between items once it is large, with the rest
 * handed over at the end. A write renders once to compare with the file at the path and a second
 * time, into an atomic writer, only when the bytes differ.
 */
#include "lock/write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "lock/load.hpp"
#include "models/alias.hpp"
#include "platform/fs/atomic_write.hpp"
#include "text/unicode.hpp"
#include "tomlio/syntax.hpp"
#include "tomlio/write.hpp"

namespace kivo::lock {

namespace {

using tomlio::TomlError;
using tomlio::TomlStatus;

// For TOML failures only: an error from the sink goes back to the caller unwrapped.
AppError serialize_failure(const TomlError& error) {
  return AppError::Lock{LockError::Corrupt{fmt::format("failed to serialize lock file: {}", error.text())}};
}

// An empty `key` adds no step to the error's path, for when the key itself is the bad text. The
// path grows from the inside out as each caller adds its own step: a bad `url` of dependency `a`
// gets `url`, then `a`, then `dependencies`.
TomlError not_utf8(std::string_view what, std::string_view key) {
  TomlError error = TomlError::custom(fmt::format("{} is not valid UTF-8", what));
  if (!key.empty()) {
    error.within(std::string(key));
  }
  return error;
}

// The lock's text appended in place, in the bytes the TOML writer gives the
// lock's document: every table and array of tables behind a blank line, the
// texts as basic strings. Texts are checked as the writer checks them, in
// its order, so that a failure names the same place.
class LockText {
 public:
  using Sink = std::function<Result<void>(std::string_view)>;

  // Hands the text to `sink` in pieces of about `k_piece` bytes, between
  // items: the lock of a large project is never held whole as text.
  LockText(std::string& out, const Sink& sink) : m_out(out), m_sink(sink) {}

  // What the sink refused, if it did; the rendering stopped there.
  std::optional<AppError>& sink_error() { return m_sink_error; }

  // Has to come first: after a table header, TOML would read this line as a key of that table.
  void version() {
    fmt::format_to(std::back_inserter(m_out), "version = {}\n", k_lock_version);
  }

  // The bare `[dependencies]` header is written only for an empty map, which would otherwise leave
  // no trace. With entries, each `[dependencies.name]` header already implies the parent table.
  TomlStatus dependencies(const types::OrderedMap<LockedSource>& sources) {
    std::vector<const std::pair<std::string, LockedSource>*> sorted = by_key(sources.entries());
    if (sorted.empty()) {
      m_out += "\n[dependencies]\n";
      return {};
    }
    for (const auto* entry : sorted) {
      TomlStatus status = dependency(entry->first, entry->second);
      if (!status) {
        TomlError error = std::move(status).error();
        error.within("dependencies");
        return error;
      }
    }
    return {};
  }

  TomlStatus items(const types::OrderedMap<LockedItemV2>& items) {
    std::vector<const std::pair<std::string, LockedItemV2>*> sorted = by_key(items.entries());
    if (sorted.empty()) {
      m_out += "\n[items]\n";
      return {};
    }
    for (const auto* entry : sorted) {
      TomlStatus status = item(entry->first, entry->second);
      if (!status) {
        TomlError error = std::move(status).error();
        error.within(entry->first);
        error.within("items");
        return error;
      }
      // Looked at only after a complete item, so `k_piece` is a threshold and not a cap: a buffer
      // of 65,000 bytes stays, and 900 more make one piece of 65,900. The dependencies wait in the
      // buffer and leave with the first piece.
      if (m_out.size() >= k_piece) {
        if (Result<void> handed = m_sink(m_out); !handed) {
          m_sink_error = std::move(handed).error();
          // Only a signal to stop. `render_lock` looks at `sink_error` before the status, so this
          // text does not reach its caller.
          return TomlError::custom("not written");
        }
        m_out.clear();
      }
    }
    return {};
  }

  // Checks all keys and texts of a root before it appends any of that root's lines. With no roots
  // at all nothing is written, not even an empty table, unlike dependencies and items.
  TomlStatus config_entries(const ConfigEntries& roots) {
    for (const auto& [root, entries] : roots) {
      if (!text::is_valid_utf8(root)) {
        return not_utf8("key", "config_entries");
      }
      for (const auto& [key, entry] : entries) {
        if (!text::is_valid_utf8(key)) {
          TomlError error = not_utf8("key", root);
          error.within("config_entries");
          return error;
        }
        if (entry.emitted_json && !text::is_valid_utf8(*entry.emitted_json)) {
          TomlError error = not_utf8("string", "emitted_json");
          error.within(key);
          error.within(root);
          error.within("config_entries");
          return error;
        }
      }
      // A root without entries needs a header of its own to stay in the file; otherwise the
      // headers of its entries name it.
      if (entries.empty()) {
        header("[config_entries.", root, "]");
      }
      for (const auto& [key, entry] : entries) {
        m_out += "\n[config_entries.";
        tomlio::append_key(m_out, root);
        m_out += '.';
        tomlio::append_key(m_out, key);
        m_out += "]\n";
        if (entry.emitted_json) {
          line("emitted_json", *entry.emitted_json);
        }
      }
    }
    return {};
  }

 private:
  // Sorts pointers, so no record is copied and the lock keeps its own order. They lead into
  // `entries`, which must not change while they are in use. The order is by bytes: "B" comes
  // before "a".
  template <class T>
  static std::vector<const std::pair<std::string, T>*> by_key(const std::vector<std::pair<std::string, T>>& entries) {
    std::vector<const std::pair<std::string, T>*> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : entries) {
      sorted.push_back(&entry);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return sorted;
  }

  // Checks run in the order the lines are written and before the header, so a bad dependency adds
  // no text. A new field needs both a check and a line, at the same place in each sequence.
  TomlStatus dependency(const std::string& name, const LockedSource& source) {
    if (!text::is_valid_utf8(name)) {
      return not_utf8("key", {});
    }
    auto valid = [&](std::string_view key, const std::optional<std::string>& field) -> TomlStatus {
      if (field && !text::is_valid_utf8(*field)) {
        TomlError error = not_utf8("string", key);
        error.within(name);
        return error;
      }
      return {};
    };
    KIVO_TRY_VOID(valid("url", source.url));
    KIVO_TRY_VOID(valid("path", source.path));
    // `subpath` is not a plain string, so `valid` cannot take it; its check stands here to keep
    // its turn between `path` and `version`.
    if (source.subpath && !text::is_valid_utf8(source.subpath->str())) {
      TomlError error = not_utf8("string", "subpath");
      error.within(name);
      return error;
    }
    KIVO_TRY_VOID(valid("version", source.version));
    KIVO_TRY_VOID(valid("commit", source.commit));
    header("[dependencies.", name, "]");
    optional_line("url", source.url);
    optional_line("path", source.path);
    if (source.subpath) {
      line("subpath", source.subpath->str());
    }
    optional_line("version", source.version);
    optional_line("commit", source.commit);
    return {};
  }

  // Checks the item with all its outputs before appending anything. Errors leave here without the
  // item's key, which `items` adds.
  TomlStatus item(const std::string& key, const LockedItemV2& item) {
    if (!text::is_valid_utf8(item.source)) {
      return not_utf8("string", "source");
    }
    if (item.version && !text::is_valid_utf8(*item.version)) {
      return not_utf8("string", "version");
    }
    if (!text::is_valid_utf8(item.source_checksum)) {
      return not_utf8("string", "source_checksum");
    }
    for (std::size_t i = 0; i < item.outputs.size(); ++i) {
      TomlStatus status = valid_output(item.outputs[i]);
      if (!status) {
        TomlError error = std::move(status).error();
        // The index goes on before "outputs" because steps are added inside out: a bad `dest_path`
        // in the second output gets index 1, then `outputs`, then the item's key and `items`.
        error.within_index(i);
        error.within("outputs");
        return error;
      }
    }
    // "items.{key}", the path of the item's table and of its outputs'.
    m_path.assign("items.");
    tomlio::append_key(m_path, key);
    m_out += "\n[";
    m_out += m_path;
    m_out += "]\n";
    line("source", item.source);
    line("kind", types::stored_item_kind(item.kind));
    optional_line("version", item.version);
    line("source_checksum", item.source_checksum);
    // Without outputs there is no `[[...outputs]]` header to create the key, so an empty array is
    // written for it. It belongs to the item's own table, so it must come before any further
    // header.
    if (item.outputs.empty()) {
      m_out += "outputs = []\n";
    }
    for (const OutputRecord& output : item.outputs) {
      m_out += "\n[[";
      m_out += m_path;
      m_out += ".outputs]]\n";
      line("target_root", output.target_root);
      line("dest_path", output.dest_path.str());
      // The state's name is derived from this pointer: null means "pending-deletion" and leaves
      // out the `installed_checksum` line. The upstream checksum is looked at separately and can
      // follow either state.
      const std::string* checksum = output.state.installed_checksum();
      line("state", checksum != nullptr ? "installed" : "pending-deletion");
      if (checksum != nullptr) {
        line("installed_checksum", *checksum);
      }
      if (const std::string* upstream = output.state.upstream_checksum()) {
        line("upstream_checksum", *upstream);
      }
    }
    return {};
  }

  static TomlStatus valid_output(const OutputRecord& output) {
    if (!text::is_valid_utf8(output.target_root)) {
      return not_utf8("string", "target_root");
    }
    if (!text::is_valid_utf8(output.dest_path.str())) {
      return not_utf8("string", "dest_path");
    }
    const std::string* checksum = output.state.installed_checksum();
    if (checksum != nullptr && !text::is_valid_utf8(*checksum)) {
      return not_utf8("string", "installed_checksum");
    }
    const std::string* upstream = output.state.upstream_checksum();
    if (upstream != nullptr && !text::is_valid_utf8(*upstream)) {
      return not_utf8("string", "upstream_checksum");
    }
    return {};
  }

  // "\n{open}{key}{close}\n": a header after the text before it.
  void header(std::string_view open, std::string_view key, std::string_view close) {
    m_out += '\n';
    m_out += open;
    tomlio::append_key(m_out, key);
    m_out += close;
    m_out += '\n';
  }

  // `key = "text"`, the key bare.
  void line(std::string_view key, std::string_view text) {
    // Appended without quoting, so callers may pass only names that TOML accepts bare, such as
    // `dest_path`.
    m_out += key;
    m_out += " = ";
    tomlio::append_string(m_out, text);
    m_out += '\n';
  }

  void optional_line(std::string_view key, const std::optional<std::string>& text) {
    if (text) {
      line(key, *text);
    }
  }

  static constexpr std::size_t k_piece = 64 * 1024;

  // Both refer to objects of the running `render_lock` call, so a `LockText` must not outlive it.
  // After the last piece the buffer still holds unsent text, which the aliases are added to.
  std::string& m_out;
  const Sink& m_sink;
  // Kept apart from the TOML status so that a failed write is reported as itself and not as a
  // corrupt lock.
  std::optional<AppError> m_sink_error;
  // Kept from item to item: it outgrows its buffer only at a longer key.
  std::string m_path;
};

// The lock's text, piece by piece into `sink`.
Result<void> render_lock(const LockFile& lock, const LockText::Sink& sink) {
  std::string out;
  LockText text(out, sink);
  text.version();
  TomlStatus status = text.dependencies(lock.dependencies);
  if (status) {
    status = text.items(lock.items);
  }
  if (status) {
    status = text.config_entries(lock.config_entries);
  }
  // Comes before the status check: when the sink refuses, the status has failed too, but only with
  // the placeholder error.
  if (text.sink_error()) {
    return std::move(*text.sink_error());
  }
  if (!status) {
    return serialize_failure(status.error());
  }
  // A few aliases at most: laid out by the TOML writer, behind the rest.
  models::AliasTable aliases = lock.dependency_model_aliases;
  // Sorting works in place, hence the copy: the lock is const here.
  aliases.sort_by_key();
  tomlio::Value document = tomlio::Value::table();
  document.insert("dependency_model_aliases", models::write_alias_table(aliases));
  tomlio::TomlResult<std::string> tail = tomlio::write_document(document);
  if (!tail) {
    return serialize_failure(tail.error());
  }
  // The tail was laid out as a document of its own, so the blank line parting it from the text
  // before is added by hand.
  out += '\n';
  out += *tail;
  // Reached on success only, and then even a small lock is handed over at least once. After a
  // failure the sink may already have taken earlier pieces, so it must not treat them as a whole
  // lock.
  return sink(out);
}

}  // namespace

Result<std::string> render_lock_file(const LockFile& lock) {
  std::string text;
  KIVO_TRY_VOID(render_lock(lock, [&](std::string_view piece) -> Result<void> {
    // The piece has to be copied: it views a buffer that is cleared once the sink returns.
    text.append(piece);
    return {};
  }));
  return text;
}

Result<void> write_lock_file(const std::filesystem::path& project_root, const LockFile& lock) {
  const std::filesystem::path path = lock_path(project_root);
  // Rendered twice when it changed rather than held whole once: the text
  // of a large project's lock is several megabytes.
  fs::SameBytes current(path);
  // This pass also proves that the lock can be rendered: invalid text ends the call here, before a
  // writer is opened.
  KIVO_TRY_VOID(render_lock(lock, [&](std::string_view piece) -> Result<void> {
    current.feed(piece);
    return {};
  }));
  if (current.same()) {
    return {};
  }
  KIVO_TRY(fs::AtomicFileWriter writer, fs::AtomicFileWriter::open(path));
  // Both passes must give the same bytes for the same lock, or the comparison says nothing about
  // what is written. A refused piece returns early, so `commit` is reached only once the whole
  // text has been taken.
  KIVO_TRY_VOID(render_lock(lock, [&](std::string_view piece) { return writer.write(piece); }));
  return writer.commit();
}

}  // namespace kivo::lock
