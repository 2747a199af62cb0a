#pragma once

// The arguments of doctor, export, repair, upgrade, version and validate. Their options are not declared yet: in this
// build these commands take none of their own.
namespace kivo::cli::args {

struct DoctorArgs {};
struct ExportArgs {};
struct RepairArgs {};
struct UpgradeArgs {};
struct VersionArgs {};
struct ValidateArgs {};

}  // namespace kivo::cli::args
