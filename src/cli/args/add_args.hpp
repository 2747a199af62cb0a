#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/fwd.hpp"

// The arguments of add, override, adopt and why.
namespace kivo::cli::args {

struct AddArgs {
  std::vector<std::string> sources;  // at least one, never split at ','
  std::optional<std::string> subpath;
  // The item filters, each split at ','. Which combinations make sense is
  // the handler's to judge.
  std::vector<std::string> agents;
  std::vector<std::string> skills;
  std::vector<std::string> exclude;
  bool only_skills = false;
  bool only_agents = false;
  bool ignore_requires_kivo = false;
  bool ignore_requires_halvoran = false;
  friend bool operator==(const AddArgs&, const AddArgs&) = default;
};

struct OverrideArgs {
  std::string source;          // the dependency's name
  std::filesystem::path path;  // `--path`: the local path to use instead
  friend bool operator==(const OverrideArgs&, const OverrideArgs&) = default;
};

struct AdoptArgs {
  std::filesystem::path path;  // an unmanaged item under a managed target directory
  bool dry_run = false;
  friend bool operator==(const AdoptArgs&, const AdoptArgs&) = default;
};

struct WhyArgs {
  std::string name;
  friend bool operator==(const WhyArgs&, const WhyArgs&) = default;
};

void declare_add(grammar::Command& command);
void declare_override(grammar::Command& command);
void declare_adopt(grammar::Command& command);
void declare_why(grammar::Command& command);

AddArgs read_add(ArgReader& reader);
OverrideArgs read_override(ArgReader& reader);
AdoptArgs read_adopt(ArgReader& reader);
WhyArgs read_why(ArgReader& reader);

}  // namespace kivo::cli::args
