/*
 * Builds the `models` command family from one table whose rows hold a word, its help, a hidden
 * mark and a pair of functions. declare_models walks the table to register each sub-command, and
 * read_models walks it again to find the chosen word and call the matching reader. Every row
 * reader returns the same variant type, which is what lets one function pointer type serve them
 * all. The ids used in a row's declare function must match those in its read function.
 */
#include "cli/args/models_args.hpp"

#include <array>
#include <string>
#include <string_view>

#include "cli/arg_reader.hpp"
#include "cli/args/common_flags.hpp"
#include "cli/grammar.hpp"
#include "models/catalog_host.hpp"

namespace kivo::cli::args {
namespace {

using grammar::ValueKind;

// Returning a std::string lets the help texts be joined with + directly after a literal.
std::string host() { return std::string(kivo::models::k_catalog_host); }

// The refresh pair of `list` and `resolve`.
void declare_run_refresh_flags(grammar::Command& command) {
  declare_refresh_flags(
      command, "Refresh " + host() + " catalog and harness probes synchronously before running (blocks until complete)",
      "Use disk-only catalog/probe caches; do not start background refresh");
}

// `refresh` takes no arguments, but its row still needs a function to call, so this one does
// nothing.
void declare_refresh(grammar::Command&) {}

void declare_models_list(grammar::Command& command) {
  command.flag("all", "Include hidden curated rows");
  command.flag("live", "Assess runtime eligibility for each displayed harness model");
  // The harness is declared as text here, unlike the launch bundle's option of the same id, so it
  // is read with optional_text and stays a string.
  command.option("harness", ValueKind::Text, "Narrow to one registered harness");
  command.option("match", ValueKind::Text, "Narrow by glob against the launch model ID");
  declare_run_refresh_flags(command);
}

// Two rows, `aliases` and `catalog`, share this declaration because they take the same flags.
void declare_catalog_view(grammar::Command& command) {
  declare_refresh_flags(command, "Force a " + host() + " catalog refresh (does not probe harnesses)",
                        "Use the catalog cache without starting refresh work");
}

void declare_models_resolve(grammar::Command& command) {
  command.positional("name", ValueKind::Text, "Alias name to resolve").require();
  declare_run_refresh_flags(command);
}

void declare_prompting(grammar::Command& command) {
  command.positional("reference", ValueKind::Text, "Agent name/ref or model alias to look up prompting guidance for")
      .require();
  declare_refresh_flags(command,
                        "Refresh " + host() + " catalog and harness probes synchronously before resolving an agent",
                        "Use disk-only catalog/probe caches; do not start background refresh");
  command.after_help = "Examples:\n  kivo models prompting @explorer\n  kivo models prompting gpt55";
}

void declare_alias(grammar::Command& command) {
  command.positional("name", ValueKind::Text, "Alias name").require();
  command.positional("model_id", ValueKind::Text, "Model ID to pin").require();
  // The default is why read_alias can call text instead of optional_text: `kivo models alias fast
  // some-id` gives the harness "claude".
  command.option("harness", ValueKind::Text, "Harness for this alias (default: claude)").defaults_to("claude");
  command.option("description", ValueKind::Text, "Optional description");
}

// The workers' options carry no help: nobody types these command lines.
void declare_refresh_probe(grammar::Command& command) { command.option("target", ValueKind::Text, "").require(); }

void declare_refresh_catalog(grammar::Command& command) {
  command.option("kivo_dir", ValueKind::Path, "").require();
  command.option("refresh_after_hours", ValueKind::U32, "").require();
  // This is the one worker option that is not required, so the list may be empty. The typed word
  // is `--provider`, once per value, while the reader asks for "providers".
  command.option("providers", ValueKind::Text, "").named("provider").repeat();
  command.option("expected_revision", ValueKind::U64, "").require();
  command.option("claim_token", ValueKind::Text, "").require();
}

// The reader is unused, but the parameter has to stay so that the signature fits the table's read
// pointer.
ModelsCommand::Value read_refresh(ArgReader&) { return ModelsCommand::Refresh{}; }

ModelsCommand::Value read_models_list(ArgReader& reader) {
  ModelsListArgs args;
  args.all = reader.flag("all");
  args.live = reader.flag("live");
  args.harness = reader.optional_text("harness");
  args.match = reader.optional_text("match");
  read_refresh_flags(reader, args);
  return ModelsCommand::List{args};
}

// This returns the bare arguments, not the variant, because its two callers wrap the same flags in
// different alternatives, Aliases and Catalog.
CatalogViewArgs read_catalog_view(ArgReader& reader) {
  CatalogViewArgs args;
  read_refresh_flags(reader, args);
  return args;
}

ModelsCommand::Value read_aliases(ArgReader& reader) { return ModelsCommand::Aliases{read_catalog_view(reader)}; }

ModelsCommand::Value read_catalog(ArgReader& reader) { return ModelsCommand::Catalog{read_catalog_view(reader)}; }

ModelsCommand::Value read_models_resolve(ArgReader& reader) {
  ResolveAliasArgs args;
  args.name = reader.text("name");
  read_refresh_flags(reader, args);
  return ModelsCommand::Resolve{args};
}

ModelsCommand::Value read_prompting(ArgReader& reader) {
  PromptingArgs args;
  args.reference = reader.text("reference");
  read_refresh_flags(reader, args);
  return ModelsCommand::Prompting{args};
}

ModelsCommand::Value read_alias(ArgReader& reader) {
  AddAliasArgs args;
  args.name = reader.text("name");
  args.model_id = reader.text("model_id");
  args.harness = reader.text("harness");
  args.description = reader.optional_text("description");
  return ModelsCommand::Alias{args};
}

ModelsCommand::Value read_refresh_probe(ArgReader& reader) {
  // The inner braces build the argument record and the outer ones the alternative that carries it.
  return ModelsCommand::RefreshProbe{RefreshProbeArgs{reader.text("target")}};
}

ModelsCommand::Value read_refresh_catalog(ArgReader& reader) {
  RefreshCatalogArgs args;
  args.kivo_dir = reader.path("kivo_dir");
  // The number calls follow the declared kinds, u32 for the hours and u64 for the revision, so a
  // change of width must be made in both functions.
  args.refresh_after_hours = reader.u32("refresh_after_hours");
  args.providers = reader.texts("providers");
  args.expected_revision = reader.u64("expected_revision");
  args.claim_token = reader.text("claim_token");
  return ModelsCommand::RefreshCatalog{args};
}

// One row ties a word to both halves of its handling, so declaring and reading cannot drift apart
// on the word itself. The plain function pointers need the exact signatures shown.
struct SubcommandRow {
  std::string word;
  std::string about;
  bool hidden;
  void (*declare)(grammar::Command&);
  ModelsCommand::Value (*read)(ArgReader&);
};

// In `ModelsCommand::Value` order, which is also the help order.
std::array<SubcommandRow, std::variant_size_v<ModelsCommand::Value>> subcommand_rows() {
  // The array size comes from the variant, so an extra row does not compile. A missing row does
  // compile and leaves a last element with an empty word and null functions, so add an alternative
  // and its row together.
  return {{
      {"refresh", "Force a synchronous " + host() + " fetch and update the local cache", false, &declare_refresh,
       &read_refresh},
      {"list", "List curated harness models", false, &declare_models_list, &read_models_list},
      {"aliases", "List model aliases without probing harnesses", false, &declare_catalog_view, &read_aliases},
      {"catalog", "List raw " + host() + " catalog entries", false, &declare_catalog_view, &read_catalog},
      {"resolve", "Show resolution chain for a specific alias", false, &declare_models_resolve, &read_models_resolve},
      {"prompting", "Show prompting guidance for an agent or model alias", false, &declare_prompting, &read_prompting},
      {"alias", "Quick-add a pinned alias to kivo.toml [models]", false, &declare_alias, &read_alias},
      {"__refresh-probe", "", true, &declare_refresh_probe, &read_refresh_probe},
      {"__refresh-catalog", "Internal detached " + host() + " refresh worker", true, &declare_refresh_catalog,
       &read_refresh_catalog},
  }};
}

}  // namespace

void declare_models(grammar::Command& command) {
  command.subcommand_required = true;
  command.help_when_bare = true;
  // The loop keeps the returned array alive until it ends, so the row reference is valid only
  // inside the body.
  for (const SubcommandRow& row : subcommand_rows()) {
    grammar::Command& sub = command.subcommand(row.word, row.about);
    // Hidden is set on the command just added; the two worker rows are registered like the rest
    // and differ only in this mark.
    sub.hidden = row.hidden;
    row.declare(sub);
  }
}

ModelsArgs read_models(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return ModelsArgs{};
  }
  for (const SubcommandRow& row : subcommand_rows()) {
    // Words are compared exactly, and hidden is not tested, so the worker commands are found here
    // too. For `aliases`, the third row matches and read_aliases runs.
    if (row.word == *name) {
      // The child reader needs a name because the row's function takes it by non-const reference,
      // which a temporary cannot bind to.
      ArgReader sub = reader.subcommand();
      return ModelsArgs{ModelsCommand{row.read(sub)}};
    }
  }
  // Reached only when no row matched, which means that the grammar accepted a word the table does
  // not hold.
  reader.fail_unknown_subcommand(*name);
  return ModelsArgs{};
}

}  // namespace kivo::cli::args
