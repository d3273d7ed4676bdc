#pragma once

// The device-binding digest of a reviewed driver plan: which devices each
// Windows Update driver binds to and which driver each of them had. A download
// or install carries it, and the lifecycle script refuses to act when the
// devices it finds now give another digest, so both sides build it the same
// way, byte for byte, with the same refusals.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::engine {

inline constexpr std::size_t kMaxBindingUpdates = 20;
inline constexpr std::size_t kMaxBindingDevices = 200;
// Bytes of a device identity and of each installed-driver field.
inline constexpr std::size_t kMaxBindingIdentityBytes = 2'048;

// The 64 lower-case hexadecimal digits of the plan's digest, or the sentence
// that says why the plan cannot be bound.
Result<std::string> compute_binding_digest(const std::vector<model::LifecycleUpdate>& plan);

inline constexpr std::string_view kBindingUpdateCountText = "The device-binding plan has an invalid update count.";
inline constexpr std::string_view kBindingIdentityText =
    "The device-binding plan has an invalid update or device identity.";
inline constexpr std::string_view kBindingRepeatedUpdateText = "The device-binding plan repeats an update identity.";

// The same digest over the updates of Windows' prepare answer, as a plan is
// bound to it: the answer's identities are judged by the update key grammar
// and a repeated update is named only once every update's devices passed.
Result<std::string> device_binding_digest(const std::vector<model::LifecycleUpdate>& updates);

}  // namespace quillet::engine
