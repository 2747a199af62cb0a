#pragma once

// The arguments of list and outdated. Their options are not declared yet: in this
// build these commands take none of their own.
namespace kivo::cli::args {

struct ListArgs {};
struct OutdatedArgs {};

}  // namespace kivo::cli::args
