#pragma once

#include <string_view>

namespace kivo::models {

// The host of the public model catalog; help texts and hints name the
// catalog by it.
inline constexpr std::string_view k_catalog_host = "models.dev";

}  // namespace kivo::models
