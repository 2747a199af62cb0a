#pragma once

// The arguments of init and agents. Their options are not declared yet: in this
// build these commands take none of their own.
namespace kivo::cli::args {

struct InitArgs {};
struct AgentsArgs {};

}  // namespace kivo::cli::args
