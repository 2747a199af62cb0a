#pragma once

// The arguments of add, override, adopt and why. Their options are not declared yet: in this
// build these commands take none of their own.
namespace kivo::cli::args {

struct AddArgs {};
struct OverrideArgs {};
struct AdoptArgs {};
struct WhyArgs {};

}  // namespace kivo::cli::args
