#pragma once

#include <string>
#include <string_view>

// The suggested-command rule of the manifest code, kept in the foundation
// because the error texts below `config` suggest commands too.
namespace kivo::config {

// Every command the program suggests passes through here: under the launcher
// (`HALVORAN_MANAGED` exactly "1") the user types it through "halvoran".
std::string command_hint(std::string_view command);

// The launcher-managed flag, read afresh on every call.
bool halvoran_managed();

}  // namespace kivo::config
