#pragma once

// What an arguments header names of the grammar without including it.
namespace kivo::cli {
class ArgReader;
namespace grammar {
struct Command;
}
}  // namespace kivo::cli
