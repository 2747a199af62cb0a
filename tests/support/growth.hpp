#pragma once

#include <functional>

namespace kivo::test {

// How many times more processor time `large` takes than `small`, the same
// work on an input four times as large. Each runs `tries` times, the two
// interleaved, and the cheapest run of each counts. Processor time (of this
// process and of the children it waited for) rather than the clock, and
// the best of several runs: a machine busy with other work stretches the
// clock time of either size, its processor time far less. Linear work gives
// about 4, work that grows with the square of its input about 16.
double growth_ratio(const std::function<void()>& small, const std::function<void()>& large, int tries = 3);

}  // namespace kivo::test
