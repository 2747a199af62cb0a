#pragma once

#include <string>
#include <vector>

#include "cli/args/fwd.hpp"

// The arguments of doctor, export, repair, upgrade, version and validate.
namespace kivo::cli::args {

struct DoctorArgs {
  friend bool operator==(const DoctorArgs&, const DoctorArgs&) = default;
};
struct ExportArgs {
  friend bool operator==(const ExportArgs&, const ExportArgs&) = default;
};

struct RepairArgs {
  bool ignore_requires_kivo = false;
  bool ignore_requires_halvoran = false;
  friend bool operator==(const RepairArgs&, const RepairArgs&) = default;
};

struct UpgradeArgs {
  std::vector<std::string> names;  // empty: every dependency; never split at ','
  bool bump = false;               // also rewrite direct constraints to the resolved tags
  bool verbose = false;
  bool ignore_requires_kivo = false;
  bool ignore_requires_halvoran = false;
  friend bool operator==(const UpgradeArgs&, const UpgradeArgs&) = default;
};

struct VersionArgs {
  std::string bump;  // free text; the handler decides which bumps it takes
  bool push = false;
  bool force = false;
  friend bool operator==(const VersionArgs&, const VersionArgs&) = default;
};

struct ValidateArgs {
  bool strict = false;
  friend bool operator==(const ValidateArgs&, const ValidateArgs&) = default;
};

void declare_repair(grammar::Command& command);
void declare_upgrade(grammar::Command& command);
void declare_version(grammar::Command& command);
void declare_validate(grammar::Command& command);

RepairArgs read_repair(ArgReader& reader);
UpgradeArgs read_upgrade(ArgReader& reader);
VersionArgs read_version(ArgReader& reader);
ValidateArgs read_validate(ArgReader& reader);

}  // namespace kivo::cli::args
