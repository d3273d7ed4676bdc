#include "native_devices/recorded_states.h"

#include "base/ascii.h"
#include "candidates/driver_version.h"
#include "native_devices/recorded_device.h"

namespace quillet::hardware_queries {
namespace {

bool same_versions(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (!first || !second) {
    return false;
  }
  const auto left = candidates::parse_driver_version(*first);
  const auto right = candidates::parse_driver_version(*second);
  return left && right && *left == *right;
}

}  // namespace

Result<model::DriverState> check_recorded_device_identity(const model::DriverState& state) {
  if (!is_device_instance_identity(state.device_id)) {
    return fail(kInvalidRecordedIdentityText);
  }
  return observe_recorded_device(state.device_id);
}

bool same_recorded_driver_state(const model::DriverState& first, const model::DriverState& second) {
  return base::equal_ignore_ascii_case(first.device_id, second.device_id) && first.inf && second.inf &&
         base::equal_ignore_ascii_case(*first.inf, *second.inf) && same_versions(first.version, second.version) &&
         first.provider == second.provider;
}

bool matches_recorded_target(const model::NativeCandidate& candidate, const model::DriverState& recorded) {
  return recorded.inf && base::equal_ignore_ascii_case(*recorded.inf, candidate.published_inf) &&
         same_versions(recorded.version, candidate.version) && recorded.provider &&
         *recorded.provider == candidate.provider && (candidate.install_flags & kBlockedNodeFlags) == 0;
}

}  // namespace quillet::hardware_queries
