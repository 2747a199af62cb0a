#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_programs.hpp"

namespace kivo::test {

// Stand-ins of the harness programs that the probes run, on `fakes`'s PATH.

// `cursor agent --list-models` prints "slug - Name" per slug.
void add_fake_cursor(FakePrograms& fakes, const std::vector<std::string>& slugs);
// `opencode models` prints one "provider/model" line per model.
void add_fake_opencode(FakePrograms& fakes, const std::vector<std::string>& models);
// `pi --version`, `--help` and `--list-models` answer; the listing holds
// `models`, so the probe succeeds.
void add_fake_pi(FakePrograms& fakes, const std::vector<std::string>& models);
// A program that logs its run and exits with 1, so its probe fails.
void add_failing_program(FakePrograms& fakes, std::string_view name);

}  // namespace kivo::test
