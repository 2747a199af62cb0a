/*
 * Declares and reads the optional settings of `list`; with none given, the record has two empty
 * optionals and a false status.
 */
#include "cli/args/list_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_list(grammar::Command& command) {
  command.option("source", ValueKind::Text, "Filter by source name");
  command.option("kind", ValueKind::Text, "Filter by item kind (agents, skills)");
  command.flag("status", "Show detailed status (source, version, hash check)");
}

ListArgs read_list(ArgReader& reader) {
  ListArgs args;
  // The optional keeps an omitted filter apart from one given as text.
  args.source = reader.optional_text("source");
  args.kind = reader.optional_text("kind");
  args.status = reader.flag("status");
  return args;
}

}  // namespace kivo::cli::args
