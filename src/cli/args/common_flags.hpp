#pragma once

#include <string>

#include "cli/arg_reader.hpp"
#include "cli/args/fwd.hpp"

// Flag groups that several commands take with the same ids.
namespace kivo::cli::args {

// `--refresh-models` / `--no-refresh-models`, each refusing the other; only
// the help texts differ by command.
void declare_refresh_flags(grammar::Command& command, std::string refresh_help, std::string no_refresh_help);

// Fills the record's `refresh_models` and `no_refresh_models`.
template <class Record>
void read_refresh_flags(ArgReader& reader, Record& record) {
  record.refresh_models = reader.flag("refresh_models");
  record.no_refresh_models = reader.flag("no_refresh_models");
}

// `--ignore-requires-kivo` and `--ignore-requires-halvoran`.
void declare_ignore_requires_flags(grammar::Command& command);

// Fills the record's `ignore_requires_kivo` and `ignore_requires_halvoran`.
template <class Record>
void read_ignore_requires_flags(ArgReader& reader, Record& record) {
  record.ignore_requires_kivo = reader.flag("ignore_requires_kivo");
  record.ignore_requires_halvoran = reader.flag("ignore_requires_halvoran");
}

}  // namespace kivo::cli::args
