/*
 * Merges MCP servers and hooks into a harness's JSON files and takes them out again, with one set
 * of routines steered by `JsonConfigSettings`. A write or removal gives `update_json_file` a
 * callback that edits the parsed document and answers whether to write, leave or remove the file.
 * The callback can be run again for the same update, so whatever it collects outside the document
 * is reset at its start. What belongs to kivo is decided by the ownership keys and the texts
 * recorded for them, and content that does not match them is treated as the user's.
 */
#include "target/json_config.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "jsonio/parse.hpp"
#include "platform/fs/entry.hpp"
#include "target/json_document.hpp"
#include "types/path_text.hpp"

namespace kivo::target {
namespace {

std::filesystem::path config_path(const std::filesystem::path& project_root, std::string_view target,
                                  std::string_view file) {
  return project_root / std::string(target) / std::string(file);
}

// For the variable TOKEN the forms give "${TOKEN}", "${env:TOKEN}" and plain "TOKEN".
// `VariableNames` shares the plain case, though `server_entry` writes those names into an array
// without coming here.
std::string env_text(EnvForm form, const std::string& var) {
  switch (form) {
    case EnvForm::DollarBraces:
      return "${" + var + "}";
    case EnvForm::DollarEnvBraces:
      return "${env:" + var + "}";
    case EnvForm::BareNames:
    case EnvForm::VariableNames:
      break;
  }
  return var;
}

// The result is both what gets written and what `put_servers` compares with the file. A change of
// its form therefore makes a server that the lock does not record, written in the earlier form,
// count as the user's. "env" is left out when the server has no variables.
JsonDocument server_entry(const JsonConfigSettings& settings, const ConfigEntry::Mcp& server) {
  JsonDocument entry = JsonDocument::object();
  switch (settings.entry_form) {
    case EntryForm::ArgsCommandEnv:
      entry.insert("command", jsonio::Value::string(server.command));
      entry.insert("args", jsonio::string_array(server.args));
      if (!server.env.empty()) {
        JsonDocument env = settings.env_form == EnvForm::VariableNames ? JsonDocument::array() : JsonDocument::object();
        for (const auto& [key, ref] : server.env) {
          const std::string& var = std::get<EnvRef::Env>(ref.value).var;
          if (settings.env_form == EnvForm::VariableNames) {
            env.push_back(jsonio::Value::string(var));
          } else {
            env.set(key, jsonio::Value::string(env_text(settings.env_form, var)));
          }
        }
        entry.insert("env", std::move(env));
      }
      break;
  }
  return jsonio::sorted(std::move(entry));
}

// The member `name` of the object `document`, created empty when absent;
// null when it holds something other than an object.
JsonDocument* object_member(JsonDocument& document, std::string_view name) {
  JsonDocument* found = document.find(name);
  if (found == nullptr) {
    return &document.insert(std::string(name), JsonDocument::object());
  }
  // A member of the wrong type, such as "hooks": [], is not replaced: the null makes both callers
  // return an error instead of overwriting it.
  return found->is_object() ? found : nullptr;
}

// Settles for each server of the payload whether it is written, kept as the user has it, or taken
// over. Servers in the file that the payload does not name are not touched.
Result<ChangeVerdict> put_servers(const JsonConfigSettings& settings, const ConfigEntryPayload& payload,
                                  const ConfigWriteOptions& options, const std::filesystem::path& path,
                                  JsonDocument& document, ConfigWriteOutcome& outcome) {
  // A repeated run starts from a fresh document, so names gathered by the run before would
  // otherwise be listed twice.
  outcome.kept_servers.clear();
  outcome.adopted_servers.clear();
  if (!document.is_object()) {
    return not_a_json_object(path);
  }
  JsonDocument* servers = object_member(document, settings.mcp_member);
  if (servers == nullptr) {
    return member_not_an_object(path, settings.mcp_member);
  }
  // Names set during this run. If the payload names a server twice, the second meets the first
  // one's value in the document and must not mistake it for the user's; the later one wins.
  std::set<std::string> written;
  for (const ConfigEntry& entry : payload.entries) {
    const auto* server = std::get_if<ConfigEntry::Mcp>(&entry.value);
    if (server == nullptr) {
      continue;
    }
    JsonDocument wanted = server_entry(settings, *server);
    const JsonDocument* existing = servers->find(server->name);
    // A name the file holds that the lock does not record for this target
    // is the user's, unless it is exactly what kivo would write (left by a
    // sync that ended before its lock was saved).
    bool users = existing != nullptr && !written.contains(server->name) &&
                 !options.recorded_keys.contains(entry.ownership_key()) && !json_equal(*existing, wanted);
    // Say the file holds a different "db" and "mcp:db" is not recorded: without force the file's
    // "db" stays and is reported as kept, with force it is replaced and reported as adopted. If
    // "mcp:db" is recorded, the file's version is overwritten and appears in neither list.
    if (users && !options.force) {
      outcome.kept_servers.push_back(server->name);
      continue;
    }
    if (users) {
      outcome.adopted_servers.push_back(server->name);
    }
    servers->set(server->name, std::move(wanted));
    written.insert(server->name);
  }
  return ChangeVerdict::Write;
}

// Adds the payload's hook entries under their events. Entries of earlier syncs are not taken out
// here; that is the work of `strip_document`, in an update of its own.
Result<ChangeVerdict> put_hooks(const JsonConfigSettings& settings, const ConfigEntryPayload& payload,
                                const std::filesystem::path& path, JsonDocument& document) {
  if (!document.is_object()) {
    return not_a_json_object(path);
  }
  // Set on each write of hooks, so another version found in the file is replaced by 1.
  if (settings.sets_version) {
    document.set("version", jsonio::Value::integer(1));
  }
  JsonDocument* hooks = object_member(document, settings.hook_member);
  if (hooks == nullptr) {
    return member_not_an_object(path, settings.hook_member);
  }
  for (const ConfigEntry& entry : payload.entries) {
    if (const auto* hook = std::get_if<ConfigEntry::Hook>(&entry.value)) {
      KIVO_TRY(bool appended, append_hook_entries(*hooks, hook->event, hook->entries, path));
      static_cast<void>(appended);
    }
  }
  return ChangeVerdict::Write;
}

// Keeps a payload without entries of a surface from creating or touching that surface's file.
bool has_surface(const ConfigEntryPayload& payload, ConfigEntrySurface surface) {
  for (const ConfigEntry& entry : payload.entries) {
    if (entry.surface() == surface) {
      return true;
    }
  }
  return false;
}

// The type is tested first because "command" in a user's file may be any JSON value; one that is
// not a string never matches.
bool runs_in_hook_dir(const JsonDocument& command, std::string_view hook) {
  return command.is_string() && types::command_references_hook(command.as_string(), hook);
}

// Takes the hook's commands out of one event array; true when anything went.
bool walk_hook_commands(std::vector<JsonDocument>& items, std::string_view hook, HookWalk walk) {
  // An event array can hold bare command strings and groups, which are objects with a "hooks" list
  // of commands. Items of another shape are passed over.
  bool changed = false;
  for (auto item = items.begin(); item != items.end();) {
    if (item->is_string()) {
      if (walk == HookWalk::GroupCommandsAndStrings && runs_in_hook_dir(*item, hook)) {
        // `erase` returns the item after the removed one, so the loop goes on without advancing; a
        // further step would skip an item.
        item = items.erase(item);
        changed = true;
        continue;
      }
    } else if (item->is_object()) {
      JsonDocument* inner = item->find("hooks");
      // A group whose list is empty from the start is left alone, as nothing of the hook was in
      // it.
      if (inner != nullptr && inner->is_array() && !inner->items().empty()) {
        std::vector<JsonDocument>& commands = inner->items();
        bool removed = false;
        for (auto command = commands.begin(); command != commands.end();) {
          const JsonDocument* text = command->is_object() ? command->find("command") : nullptr;
          if (text != nullptr && runs_in_hook_dir(*text, hook)) {
            command = commands.erase(command);
            removed = true;
          } else {
            ++command;
          }
        }
        if (removed) {
          changed = true;
          // A group goes only when its last command was removed here. With one command of this
          // hook and one of the user's, the group stays with the user's command and its other
          // members.
          if (commands.empty()) {
            item = items.erase(item);
            continue;
          }
        }
      }
    }
    ++item;
  }
  return changed;
}

// The recorded entries of a record's JSON text, when it is an array.
std::optional<std::vector<JsonDocument>> recorded_entries(const std::optional<std::string>& text) {
  // None means there is nothing to compare with: `strip_document` then falls back to the walk, and
  // `holds_recorded_hooks` answers false. The text "[]" is different: it gives an empty list,
  // which counts as a usable record.
  if (!text) {
    return std::nullopt;
  }
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(*text);
  if (!value || !value->is_array()) {
    return std::nullopt;
  }
  std::vector<JsonDocument> entries;
  for (const jsonio::Value& item : value->items()) {
    entries.push_back(jsonio::sorted(item));
  }
  return entries;
}

// Whether a hook file left without "hooks" holds nothing kivo did not put
// there: no member at all, or only Cursor's format member.
bool holds_no_more(const JsonConfigSettings& settings, const JsonDocument& document) {
  // Asked after the hook member was erased. With `sets_version`, {"version": 1} counts as empty,
  // while {"version": 2} or a further member beside the version keeps the file.
  if (document.members().empty()) {
    return true;
  }
  const JsonDocument* version = document.find("version");
  return settings.sets_version && document.members().size() == 1 && version != nullptr &&
         version->to_int64() == std::optional<std::int64_t>(1);
}

// Takes recorded hooks out of a parsed hook file in one of two ways. A record with JSON text is
// compared with the entries of its own event; one without text is found by the commands that refer
// to the hook's directory. A document or hook member that is not an object is left as it is,
// without an error.
Result<ChangeVerdict> strip_document(const JsonConfigSettings& settings, const std::filesystem::path& path,
                                     const EntryRecords& records, Diagnostics* diagnostics, EmptiedFile when_emptied,
                                     JsonDocument& document) {
  if (!document.is_object()) {
    return ChangeVerdict::Leave;
  }
  JsonDocument* hooks = document.find(settings.hook_member);
  if (hooks == nullptr || !hooks->is_object()) {
    return ChangeVerdict::Leave;
  }
  bool changed = false;
  // Events emptied by the walk are gathered and erased after the loops, since erasing one while
  // `members()` is being iterated would break the iteration.
  std::set<std::string> emptied;
  for (const auto& [key, text] : records) {
    std::optional<HookKey> parts = split_hook_key(key);
    if (!parts) {
      continue;
    }
    std::string_view event = parts->event;
    std::string_view hook = parts->hook;
    if (std::optional<std::vector<JsonDocument>> expected = recorded_entries(text)) {
      HookEntryRemoval removal = remove_hook_entries(*hooks, event, *expected);
      changed = changed || removal.removed;
      // An entry not found was edited or deleted since it was recorded, so it is reported and not
      // searched for in any other way. `diagnostics` is null when the caller wants no warnings.
      if (diagnostics != nullptr && removal.not_found > 0) {
        diagnostic::push_warning(
            *diagnostics, "config-divergence",
            fmt::format("config-divergence: managed hook `{}` diverged in target `{}` at `{}`; preserving edited "
                        "config and appending the package entry",
                        hook, settings.target, path.string()));
      }
      // A record with text never reaches the walk, which would also remove commands the user has
      // edited.
      continue;
    }
    if (settings.walk == HookWalk::None) {
      continue;
    }
    // The event in the key is not used here: commands of the hook are removed from whichever event
    // they stand under.
    for (jsonio::Member& member : hooks->members()) {
      if (!member.value.is_array()) {
        continue;
      }
      std::vector<JsonDocument>& items = member.value.items();
      bool had_items = !items.empty();
      if (walk_hook_commands(items, hook, settings.walk)) {
        changed = true;
        if (had_items && items.empty()) {
          emptied.insert(member.key);
        }
      }
    }
  }
  for (const std::string& event : emptied) {
    hooks->erase(event);
  }
  // Without a change the file is not rewritten, and a hook member that was empty already stays.
  if (!changed) {
    return ChangeVerdict::Leave;
  }
  // Once no event is left, the member goes too. If {"version": 1} remains under Cursor's settings,
  // `EmptiedFile::Remove` deletes the file and `EmptiedFile::Keep` writes it back.
  if (hooks->members().empty()) {
    document.erase(settings.hook_member);
    if (when_emptied == EmptiedFile::Remove && holds_no_more(settings, document)) {
      return ChangeVerdict::Remove;
    }
  }
  return ChangeVerdict::Write;
}

ConfigRemovalFailure removal_failure(const AppError& failure, EntryRecords records) {
  return ConfigRemovalFailure{failure.message(), std::move(records)};
}

}  // namespace

// Checks that an existing file has the shape the merge needs: an object at the top, objects under
// "mcpServers" and "hooks", and an array under each event. Either member may be absent.
Result<void> check_existing_config(const std::filesystem::path& path) {
  std::error_code failure;
  platform::fs::EntryStat entry = platform::fs::stat_entry(path, failure);
  // A path that cannot be examined, or is not a regular file, passes as having nothing to check.
  if (failure || entry.kind != platform::fs::EntryKind::regular) {
    return {};
  }
  KIVO_TRY(JsonDocument document, read_json_config(path));
  if (!document.is_object()) {
    return not_a_json_object(path);
  }
  const JsonDocument* servers = document.find("mcpServers");
  if (servers != nullptr && !servers->is_object()) {
    return member_not_an_object(path, "mcpServers");
  }
  const JsonDocument* hooks = document.find("hooks");
  if (hooks == nullptr) {
    return {};
  }
  if (!hooks->is_object()) {
    return member_not_an_object(path, "hooks");
  }
  // The first event of the wrong type ends the check: {"hooks": {"Stop": {}}} is reported as
  // "hooks.Stop is not an array" after the path.
  for (const jsonio::Member& member : hooks->members()) {
    if (!member.value.is_array()) {
      return error::invalid_config(fmt::format("{}: hooks.{} is not an array", path.string(), member.key));
    }
  }
  return {};
}

// The two files are updated one after the other, not as a unit: if the hook file fails, the MCP
// file has been dealt with already and the caller receives just the error.
Result<ConfigWriteOutcome> write_json_config_entries(const JsonConfigSettings& settings,
                                                     const ConfigEntryPayload& payload,
                                                     const std::filesystem::path& project_root,
                                                     const ConfigWriteOptions& options) {
  ConfigWriteOutcome outcome;
  if (has_surface(payload, ConfigEntrySurface::Mcp)) {
    std::filesystem::path path = config_path(project_root, payload.target, settings.mcp_file);
    KIVO_TRY(bool done, update_json_file(path, WhenMissing::StartEmpty, [&](JsonDocument& document) {
               return put_servers(settings, payload, options, path, document, outcome);
             }));
    static_cast<void>(done);
    // The path is listed whatever `done` says, as `written` means brought up to date. It is moved
    // only now because the callback above refers to it.
    outcome.written.push_back(std::move(path));
  }
  // Hook entries are passed over when the settings name no hook file.
  if (settings.hook_file && has_surface(payload, ConfigEntrySurface::Hook)) {
    std::filesystem::path path = config_path(project_root, payload.target, *settings.hook_file);
    KIVO_TRY(bool done, update_json_file(path, WhenMissing::StartEmpty, [&](JsonDocument& document) {
               return put_hooks(settings, payload, path, document);
             }));
    static_cast<void>(done);
    outcome.written.push_back(std::move(path));
  }
  return outcome;
}

// Removes servers by ownership key alone; the recorded texts play no part. A missing file is not
// created, and one without a usable, filled server member is no error.
Result<void, ConfigRemovalFailure> remove_json_mcp_servers(const JsonConfigSettings& settings,
                                                           const StaleEntrySet& stale,
                                                           const std::filesystem::path& project_root) {
  std::filesystem::path path = config_path(project_root, stale.target, settings.mcp_file);
  Result<bool> done = update_json_file(path, WhenMissing::Leave, [&](JsonDocument& document) {
    if (document.is_object() && !document.members().empty()) {
      JsonDocument* servers = document.find(settings.mcp_member);
      if (servers != nullptr && servers->is_object() && !servers->members().empty()) {
        remove_mcp_servers(*servers, stale.keys);
        // Emptied of kivo's servers: the member goes, and the file when
        // nothing else is in it.
        if (servers->members().empty()) {
          document.erase(settings.mcp_member);
          if (document.members().empty()) {
            // The type is spelled out at both returns because a lambda without a declared return
            // type needs them to agree.
            return Result<ChangeVerdict>(ChangeVerdict::Remove);
          }
        }
      }
    }
    return Result<ChangeVerdict>(ChangeVerdict::Write);
  });
  if (!done) {
    // The error does not tell which servers are gone, so all the records are handed back and stay
    // owned.
    return removal_failure(done.error(), stale.records);
  }
  return {};
}

Result<void> strip_managed_hooks(const JsonConfigSettings& settings, const std::filesystem::path& file,
                                 const EntryRecords& records, Diagnostics* diagnostics, EmptiedFile emptied) {
  // Warnings wait for the update to settle: a restarted one would repeat them.
  Diagnostics found;
  // Each run clears `found` first, so just the warnings of the last run remain. If the update
  // fails, the function returns here and none of them reach the caller.
  KIVO_TRY(bool done, update_json_file(file, WhenMissing::Leave, [&](JsonDocument& document) {
             found.clear();
             return strip_document(settings, file, records, diagnostics != nullptr ? &found : nullptr, emptied,
                                   document);
           }));
  static_cast<void>(done);
  if (diagnostics != nullptr) {
    diagnostic::extend(*diagnostics, std::move(found));
  }
  return {};
}

// Works in up to two passes. The first goes through the hook file with all records, gives warnings
// and may delete the file; the second goes through the file of older hooks, if the settings name
// one, without warnings and without deleting it.
Result<void, ConfigRemovalFailure> remove_json_managed_hooks(const JsonConfigSettings& settings,
                                                             const StaleEntrySet& stale,
                                                             const std::filesystem::path& project_root,
                                                             Diagnostics& diagnostics) {
  if (!settings.hook_file) {
    return {};
  }
  Result<void> first = strip_managed_hooks(settings, config_path(project_root, stale.target, *settings.hook_file),
                                           stale.records, &diagnostics, EmptiedFile::Remove);
  if (!first) {
    return removal_failure(first.error(), stale.records);
  }
  if (!settings.cleaned_hook_file) {
    return {};
  }
  // Only records without text are looked for in the older file. With text recorded for
  // "hook:Stop:a" and none for "hook:Stop:b", the second pass searches for "b" alone. If no record
  // lacks text, that file is not opened.
  EntryRecords untexted;
  for (const auto& [key, text] : stale.records) {
    if (!text) {
      untexted.emplace(key, text);
    }
  }
  if (untexted.empty()) {
    return {};
  }
  Result<void> second =
      strip_managed_hooks(settings, config_path(project_root, stale.target, *settings.cleaned_hook_file), untexted,
                          nullptr, EmptiedFile::Keep);
  if (!second) {
    // Records with text were settled by the first pass, so only those of the second are handed
    // back as still owned.
    return removal_failure(second.error(), std::move(untexted));
  }
  return {};
}

Result<ConfigWriteOutcome> JsonConfigAdapter::write_config_entries(ConfigEntryPayload payload,
                                                                   const std::filesystem::path& project_root,
                                                                   const ConfigWriteOptions& options) const {
  return write_json_config_entries(m_settings, payload, project_root, options);
}

Result<void, ConfigRemovalFailure> JsonConfigAdapter::remove_managed_hooks(const StaleEntrySet& stale,
                                                                           const std::filesystem::path& project_root,
                                                                           Diagnostics& diagnostics) const {
  return remove_json_managed_hooks(m_settings, stale, project_root, diagnostics);
}

// Tells whether the hook file still holds all that was recorded, without changing it. A file that
// cannot be read or has no hook object gives false, not an error.
bool JsonConfigAdapter::holds_recorded_hooks(const StaleEntrySet& stale,
                                             const std::filesystem::path& project_root) const {
  // An adapter without a hook file holds no hook entries at all.
  if (!m_settings.hook_file) {
    return false;
  }
  Result<JsonDocument> document = read_json_config(config_path(project_root, stale.target, *m_settings.hook_file));
  if (!document || !document->is_object()) {
    return false;
  }
  const JsonDocument* hooks = document->find(m_settings.hook_member);
  if (hooks == nullptr || !hooks->is_object()) {
    return false;
  }
  // Removing each from a copy counts repeats as often as they are recorded.
  JsonDocument copy = *hooks;
  // If two records hold the same entry, the file must hold it twice: the first removal takes one
  // out of the copy and the second needs another. With no records the answer is true.
  for (const auto& [key, text] : stale.records) {
    std::optional<HookKey> parts = split_hook_key(key);
    std::optional<std::vector<JsonDocument>> expected = recorded_entries(text);
    // The order of the tests matters, as `parts` and `expected` are used only once both are known
    // to be set. A key that is not a hook's, or a record without text, cannot be confirmed and
    // gives false.
    if (!parts || !expected || remove_hook_entries(copy, parts->event, *expected).not_found > 0) {
      return false;
    }
  }
  return true;
}

Result<void, ConfigRemovalFailure> JsonConfigAdapter::remove_managed_mcp_servers(
    const StaleEntrySet& stale, const std::filesystem::path& project_root) const {
  return remove_json_mcp_servers(m_settings, stale, project_root);
}

}  // namespace kivo::target
