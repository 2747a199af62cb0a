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
inline constexpr std::array<std::string_view, 4> k_approval_mode_names = {"default", "auto", "confirm", "never"};
inline constexpr std::array<std::string_view, 4> k_sandbox_mode_names = {"default", "read-only", "workspace-write",
                                                                       "danger-full-access"};
inline constexpr std::array<std::string_view, 4> k_effort_names = {"low", "medium", "high", "xhigh"};

inline std::string_view approval_mode_name(ApprovalMode mode) {
  return k_approval_mode_names[static_cast<std::size_t>(mode)];
}
inline std::string_view sandbox_mode_name(SandboxMode mode) {
  return k_sandbox_mode_names[static_cast<std::size_t>(mode)];
}
inline std::string_view effort_name(Effort effort) { return k_effort_names[static_cast<std::size_t>(effort)]; }

}  // namespace kivo::types
