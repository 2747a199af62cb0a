#pragma once

#include <string>
#include <string_view>

namespace kivo::error {

// Every command the program suggests passes through here: under the launcher
// (`HALVORAN_MANAGED` exactly "1") the user types it through "halvoran".
std::string command_hint(std::string_view command);

// The launcher-managed flag, read afresh on every call.
bool halvoran_managed();

}  // namespace kivo::error
