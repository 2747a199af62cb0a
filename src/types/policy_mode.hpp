#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The launch-policy modes an agent or a launch may set. Stored by
// declaration order; lowering tables are indexed by it.
namespace kivo::types {

enum class ApprovalMode : std::uint8_t { Default, Auto, Confirm, Never };
enum class SandboxMode : std::uint8_t { Default, ReadOnly, WorkspaceWrite, DangerFullAccess };
enum class Effort : std::uint8_t { Low, Medium, High, Xhigh };

// Each mode's one spelling, in declaration order.
inline constexpr std::array<std::string_view, 4> APPROVAL_MODE_NAMES = {"default", "auto", "confirm", "never"};
inline constexpr std::array<std::string_view, 4> SANDBOX_MODE_NAMES = {"default", "read-only", "workspace-write",
                                                                       "danger-full-access"};
inline constexpr std::array<std::string_view, 4> EFFORT_NAMES = {"low", "medium", "high", "xhigh"};

inline std::string_view approval_mode_name(ApprovalMode mode) {
  return APPROVAL_MODE_NAMES[static_cast<std::size_t>(mode)];
}
inline std::string_view sandbox_mode_name(SandboxMode mode) {
  return SANDBOX_MODE_NAMES[static_cast<std::size_t>(mode)];
}
inline std::string_view effort_name(Effort effort) { return EFFORT_NAMES[static_cast<std::size_t>(effort)]; }

}  // namespace kivo::types
