#include "cli/args/models_args.hpp"

#include <array>
#include <string>
#include <string_view>

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"
#include "models/catalog_host.hpp"

namespace kivo::cli::args {
namespace {

struct SubcommandRow {
  std::string_view word;
  bool hidden;
};

// In `ModelsCommand::Value` order, which is also the help order.
constexpr std::array<SubcommandRow, 9> k_subcommands = {{
    {"refresh", false},
    {"list", false},
    {"aliases", false},
    {"catalog", false},
    {"resolve", false},
    {"prompting", false},
    {"alias", false},
    {"__refresh-probe", true},
    {"__refresh-catalog", true},
}};

std::string about_of(std::string_view word) {
  const std::string host(models::CATALOG_HOST);
  if (word == "refresh") {
    return "Force a synchronous " + host + " fetch and update the local cache";
  }
  if (word == "list") {
    return "List curated harness models";
  }
  if (word == "aliases") {
    return "List model aliases without probing harnesses";
  }
  if (word == "catalog") {
    return "List raw " + host + " catalog entries";
  }
  if (word == "resolve") {
    return "Show resolution chain for a specific alias";
  }
  if (word == "prompting") {
    return "Show prompting guidance for an agent or model alias";
  }
  if (word == "alias") {
    return "Quick-add a pinned alias to kivo.toml [models]";
  }
  if (word == "__refresh-catalog") {
    return "Internal detached " + host + " refresh worker";
  }
  return std::string();
}

template <std::size_t I = 0>
ModelsCommand::Value alternative_at(std::size_t index) {
  if constexpr (I + 1 < std::variant_size_v<ModelsCommand::Value>) {
    if (index != I) {
      return alternative_at<I + 1>(index);
    }
  }
  return ModelsCommand::Value(std::in_place_index<I>);
}

}  // namespace

void declare_models(grammar::Command& command) {
  command.subcommand_required = true;
  for (const SubcommandRow& row : k_subcommands) {
    command.subcommand(std::string(row.word), about_of(row.word)).hidden = row.hidden;
  }
}

ModelsArgs read_models(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return ModelsArgs{};
  }
  for (std::size_t i = 0; i < k_subcommands.size(); ++i) {
    if (k_subcommands[i].word == *name) {
      return ModelsArgs{ModelsCommand{alternative_at(i)}};
    }
  }
  reader.fail_unknown_subcommand(*name);
  return ModelsArgs{};
}

}  // namespace kivo::cli::args
