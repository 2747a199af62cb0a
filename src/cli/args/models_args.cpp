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
  std::string word;
  std::string about;
  bool hidden = false;
};

// In `ModelsCommand::Value` order, which is also the help order.
std::array<SubcommandRow, 9> subcommand_rows() {
  const std::string host(models::CATALOG_HOST);
  return {{
      {"refresh", "Force a synchronous " + host + " fetch and update the local cache"},
      {"list", "List curated harness models"},
      {"aliases", "List model aliases without probing harnesses"},
      {"catalog", "List raw " + host + " catalog entries"},
      {"resolve", "Show resolution chain for a specific alias"},
      {"prompting", "Show prompting guidance for an agent or model alias"},
      {"alias", "Quick-add a pinned alias to kivo.toml [models]"},
      {"__refresh-probe", "", true},
      {"__refresh-catalog", "Internal detached " + host + " refresh worker", true},
  }};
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
  for (const SubcommandRow& row : subcommand_rows()) {
    command.subcommand(row.word, row.about).hidden = row.hidden;
  }
}

ModelsArgs read_models(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return ModelsArgs{};
  }
  const std::array<SubcommandRow, 9> rows = subcommand_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].word == *name) {
      return ModelsArgs{ModelsCommand{alternative_at(i)}};
    }
  }
  reader.fail_unknown_subcommand(*name);
  return ModelsArgs{};
}

}  // namespace kivo::cli::args
