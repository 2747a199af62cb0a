#pragma once

#include <functional>
#include <string_view>

namespace kivo::platform {

// A place where the test build can make the process die as a power cut
// would: with `KIVO_CRASH_POINTS` compiled in, the process sends itself
// SIGKILL when the environment variable "KIVO_CRASH_AT" names `point`
// ("journal-written"), its n-th pass ("action-applied#3", counted from 1),
// or its n-th pass after another point ("journal-written>temp-written#1").
// "KIVO_PAUSE_AT", in the same form, holds the process there until the file
// "KIVO_PAUSE_UNTIL" names exists. Other builds compile every call away.
#ifdef KIVO_CRASH_POINTS
void crash_point(std::string_view point);
inline constexpr bool k_crash_points_enabled = true;

// For tests in this process: `hook` runs at every crash point passed (the
// kill still follows when the variable asks for it); an empty one stops.
void set_crash_point_hook(std::function<void(std::string_view point)> hook);
#else
inline void crash_point(std::string_view /*point*/) {}
inline constexpr bool k_crash_points_enabled = false;
inline void set_crash_point_hook(std::function<void(std::string_view point)> /*hook*/) {}
#endif

}  // namespace kivo::platform
