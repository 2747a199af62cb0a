/*
 * Reads the processor time used so far before and after each callback, keeps the lowest cost seen
 * for each size and returns large divided by small.
 */
#include "support/growth.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace kivo::test {
namespace {

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double processor_seconds() {
  double total = 0;
  // The children's total holds only those already ended and waited for, so a callback that starts
  // a program must wait for it before returning.
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return total;
}

double processor_seconds_of(const std::function<void()>& run) {
  double start = processor_seconds();
  run();
  return processor_seconds() - start;
}

}  // namespace

double growth_ratio(const std::function<void()>& small, const std::function<void()>& large, int tries) {
  // Infinity loses to any measured time, so the first run replaces it; `tries` must be at least 1.
  double cheapest_small = std::numeric_limits<double>::infinity();
  double cheapest_large = std::numeric_limits<double>::infinity();
  for (int i = 0; i < tries; ++i) {
    cheapest_small = std::min(cheapest_small, processor_seconds_of(small));
    cheapest_large = std::min(cheapest_large, processor_seconds_of(large));
  }
  return cheapest_large / cheapest_small;
}

}  // namespace kivo::test
