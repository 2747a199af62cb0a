/*
 * Plain records that carry the parsed arguments of four commands to the code that runs them, with
 * one function to declare and one to read each. The defaults describe a command line with no
 * options typed, and equality compares field by field.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/args/fwd.hpp"

// The arguments of resolve, sync, remove and rename.
namespace kivo::cli::args {

struct ResolveArgs {
  std::optional<std::filesystem::path> file;  // none: every conflicted file
  friend bool operator==(const ResolveArgs&, const ResolveArgs&) = default;
};

struct SyncArgs {
  bool force = false;
  bool diff = false;
  bool frozen = false;
  // Kept apart from `no_refresh_models` because there are three cases: both false means that
  // neither flag was typed.
  bool refresh_models = false;
  bool no_refresh_models = false;
  bool no_upgrade_hint = false;
  bool verbose = false;
  bool ignore_requires_kivo = false;
  bool ignore_requires_halvoran = false;
  friend bool operator==(const SyncArgs&, const SyncArgs&) = default;
};

struct RemoveArgs {
  std::string source;
  friend bool operator==(const RemoveArgs&, const RemoveArgs&) = default;
};

// Both paths stay text as typed; nothing here checks that they name an item.
struct RenameArgs {
  std::string from;
  std::string to;
  friend bool operator==(const RenameArgs&, const RenameArgs&) = default;
};

void declare_resolve(grammar::Command& command);
void declare_sync(grammar::Command& command);
void declare_remove(grammar::Command& command);
void declare_rename(grammar::Command& command);

ResolveArgs read_resolve(ArgReader& reader);
SyncArgs read_sync(ArgReader& reader);
RemoveArgs read_remove(ArgReader& reader);
RenameArgs read_rename(ArgReader& reader);

}  // namespace kivo::cli::args
