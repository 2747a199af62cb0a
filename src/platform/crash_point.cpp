#include "platform/crash_point.hpp"

#ifdef KIVO_CRASH_POINTS

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kivo::platform {
namespace {

std::function<void(std::string_view)>& crash_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// "[gate>]point[#n]": `point`'s n-th pass (the first without "#n"),
// counting only the passes after `gate` was passed once.
struct PointSpec {
  std::string_view gate;
  std::string_view point;
  unsigned long pass = 1;
};

PointSpec parse_spec(std::string_view spec) {
  PointSpec parsed;
  if (std::size_t arrow = spec.find('>'); arrow != std::string_view::npos) {
    parsed.gate = spec.substr(0, arrow);
    spec.remove_prefix(arrow + 1);
  }
  if (std::size_t hash = spec.find('#'); hash != std::string_view::npos) {
    std::string_view digits = spec.substr(hash + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), parsed.pass);
    spec = spec.substr(0, hash);
  }
  parsed.point = spec;
  return parsed;
}

// Whether this pass of `point` is the one `variable` names.
bool is_named_pass(const char* variable, std::string_view point, std::map<std::string, unsigned long, std::less<>>& seen,
                   bool gate_passed) {
  const char* wanted = std::getenv(variable);
  if (wanted == nullptr) {
    return false;
  }
  PointSpec spec = parse_spec(wanted);
  if (spec.point != point || (!spec.gate.empty() && !gate_passed)) {
    return false;
  }
  return ++seen[std::string(variable)] == spec.pass;
}

}  // namespace

void set_crash_point_hook(std::function<void(std::string_view point)> hook) { crash_hook() = std::move(hook); }

void crash_point(std::string_view point) {
  if (const auto& hook = crash_hook()) {
    hook(point);
  }
  static std::mutex guard;
  static std::map<std::string, unsigned long, std::less<>> seen;
  static std::map<std::string, bool, std::less<>> gates_passed;
  std::lock_guard lock(guard);
  auto gate_of = [](const char* variable) {
    const char* wanted = std::getenv(variable);
    return wanted == nullptr ? std::string() : std::string(parse_spec(wanted).gate);
  };
  bool kill_gate = gates_passed[gate_of("KIVO_CRASH_AT")];
  bool pause_gate = gates_passed[gate_of("KIVO_PAUSE_AT")];
  gates_passed[std::string(point)] = true;
  if (is_named_pass("KIVO_CRASH_AT", point, seen, kill_gate)) {
    ::kill(::getpid(), SIGKILL);
  }
  // "KIVO_PAUSE_AT" holds the process at a point until the file
  // "KIVO_PAUSE_UNTIL" names exists (a minute at most): a test's way of
  // keeping a sync in flight.
  const char* until = std::getenv("KIVO_PAUSE_UNTIL");
  if (until != nullptr && is_named_pass("KIVO_PAUSE_AT", point, seen, pause_gate)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::error_code ec;
    while (!std::filesystem::exists(until, ec) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace kivo::platform

#endif
