#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/fwd.hpp"

// The `models` family: seven sub-commands and two hidden workers that the
// program starts on itself.
namespace kivo::cli::args {

// `models list`; the top-level `list` has its own `ListArgs`.
struct ModelsListArgs {
  bool all = false;                    // include hidden curated rows
  bool live = false;                   // assess runtime eligibility
  std::optional<std::string> harness;  // not checked here; the handler knows the harness names
  std::optional<std::string> match;    // a glob against the launch model id, as typed
  bool refresh_models = false;
  bool no_refresh_models = false;
  friend bool operator==(const ModelsListArgs&, const ModelsListArgs&) = default;
};

// `models aliases` and `models catalog`.
struct CatalogViewArgs {
  bool refresh_models = false;
  bool no_refresh_models = false;
  friend bool operator==(const CatalogViewArgs&, const CatalogViewArgs&) = default;
};

// `models resolve`.
struct ResolveAliasArgs {
  std::string name;
  bool refresh_models = false;
  bool no_refresh_models = false;
  friend bool operator==(const ResolveAliasArgs&, const ResolveAliasArgs&) = default;
};

// `models prompting`.
struct PromptingArgs {
  std::string reference;  // an agent name or reference, or a model alias
  bool refresh_models = false;
  bool no_refresh_models = false;
  friend bool operator==(const PromptingArgs&, const PromptingArgs&) = default;
};

// `models alias`.
struct AddAliasArgs {
  std::string name;
  std::string model_id;
  std::string harness = "claude";  // always present; not checked here
  std::optional<std::string> description;
  friend bool operator==(const AddAliasArgs&, const AddAliasArgs&) = default;
};

// `models __refresh-probe`.
struct RefreshProbeArgs {
  std::string target;  // not checked here; the handler runs cursor, opencode and pi
  friend bool operator==(const RefreshProbeArgs&, const RefreshProbeArgs&) = default;
};

// `models __refresh-catalog`.
struct RefreshCatalogArgs {
  std::filesystem::path kivo_dir;
  std::uint32_t refresh_after_hours = 0;
  std::vector<std::string> providers;  // `--provider`, in order, repeats kept
  std::uint64_t expected_revision = 0;
  std::string claim_token;
  friend bool operator==(const RefreshCatalogArgs&, const RefreshCatalogArgs&) = default;
};

struct ModelsCommand {
  struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
  };
  struct List {
    ModelsListArgs args;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Aliases {
    CatalogViewArgs args;
    friend bool operator==(const Aliases&, const Aliases&) = default;
  };
  struct Catalog {
    CatalogViewArgs args;
    friend bool operator==(const Catalog&, const Catalog&) = default;
  };
  struct Resolve {
    ResolveAliasArgs args;
    friend bool operator==(const Resolve&, const Resolve&) = default;
  };
  struct Prompting {
    PromptingArgs args;
    friend bool operator==(const Prompting&, const Prompting&) = default;
  };
  struct Alias {
    AddAliasArgs args;
    friend bool operator==(const Alias&, const Alias&) = default;
  };
  struct RefreshProbe {  // hidden worker "__refresh-probe"
    RefreshProbeArgs args;
    friend bool operator==(const RefreshProbe&, const RefreshProbe&) = default;
  };
  struct RefreshCatalog {  // hidden worker "__refresh-catalog"
    RefreshCatalogArgs args;
    friend bool operator==(const RefreshCatalog&, const RefreshCatalog&) = default;
  };

  using Value = std::variant<Refresh, List, Aliases, Catalog, Resolve, Prompting, Alias, RefreshProbe, RefreshCatalog>;
  Value value;
  friend bool operator==(const ModelsCommand&, const ModelsCommand&) = default;
};

struct ModelsArgs {
  ModelsCommand command;
  friend bool operator==(const ModelsArgs&, const ModelsArgs&) = default;
};

void declare_models(grammar::Command& command);
ModelsArgs read_models(ArgReader& reader);

}  // namespace kivo::cli::args
