#pragma once

// The arguments of link, unlink, check and skills. Their options are not declared yet: in this
// build these commands take none of their own.
namespace kivo::cli::args {

struct LinkArgs {};
struct UnlinkArgs {};
struct CheckArgs {};
struct SkillsArgs {};

}  // namespace kivo::cli::args
