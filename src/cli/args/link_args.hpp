#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/args/fwd.hpp"
#include "cli/args/list_show.hpp"

// The arguments of link, unlink, check and skills.
namespace kivo::cli::args {

struct LinkArgs {
  std::string target;  // the target directory to add, such as ".claude"
  bool force = false;  // adopt colliding files that no installed content claims
  friend bool operator==(const LinkArgs&, const LinkArgs&) = default;
};

struct UnlinkArgs {
  std::string target;
  friend bool operator==(const UnlinkArgs&, const UnlinkArgs&) = default;
};

struct CheckArgs {
  std::optional<std::filesystem::path> path;  // none: the current directory
  bool verbose = false;
  friend bool operator==(const CheckArgs&, const CheckArgs&) = default;
};

// The sub-commands of `skills`.
using SkillsCommand = ListShowCommand;

// The four filters are accepted before and after the sub-command; given on
// both sides, the one after it counts.
struct SkillsArgs {
  std::optional<std::filesystem::path> fallback_root;  // consulted only for skills this project lacks
  std::optional<std::string> skill_type;               // `--type`
  bool model_invocable = false;
  std::optional<std::string> source;
  std::optional<SkillsCommand> command;  // none: the bare command, which lists
  friend bool operator==(const SkillsArgs&, const SkillsArgs&) = default;
};

void declare_link(grammar::Command& command);
void declare_unlink(grammar::Command& command);
void declare_check(grammar::Command& command);
void declare_skills(grammar::Command& command);

LinkArgs read_link(ArgReader& reader);
UnlinkArgs read_unlink(ArgReader& reader);
CheckArgs read_check(ArgReader& reader);
SkillsArgs read_skills(ArgReader& reader);

}  // namespace kivo::cli::args
