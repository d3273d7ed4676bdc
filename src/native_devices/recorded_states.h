#pragma once

// The rules that compare recorded driver states with each other and with what
// Windows reports now: one device instance, one published INF, one version and
// one provider, so that a review and the later step it allows speak of the
// same driver.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "candidates/driver_version.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/recovery_views.h"

namespace quillet::native_devices {

// The node flags that make a driver node unusable: DNF_NODRIVER, DNF_LEGACYINF, DNF_BAD_DRIVER.
inline constexpr std::uint32_t kBlockedNodeFlags = 0x818;

inline constexpr std::string_view kInvalidRecordedIdentityText = "Invalid recorded device identity.";

// A recorded version is shorter than the longest text Windows reports.
inline constexpr std::size_t kMaxRecordedVersionBytes = 23;
// File names of a recorded backup: a name Windows and every copy tool treat alike.
inline constexpr std::size_t kMaxPortableFileNameBytes = 255;

// Exactly four dot-separated parts of ASCII digits, each at most 65,535, in at
// most 23 bytes; leading zeros do not matter.
std::optional<candidates::DriverVersion> parse_recorded_version(std::string_view text);

// A file name of letters, digits, spaces, "-", "." and "_", not ending in a
// space or a full stop, not "." or "..", and not a device name of Windows.
bool is_portable_file_name(std::string_view name);

// The state's device identity checked, then the device's live state.
Result<model::DriverState> check_recorded_device_identity(const model::DriverState& state);

// Same device ignoring ASCII case, same INF ignoring ASCII case, equal four-part
// versions and byte-equal providers (or both absent); problem codes are not compared.
bool same_recorded_driver_state(const model::DriverState& first, const model::DriverState& second);

// Whether a node of the recorded INF is the recorded driver and is not blocked.
bool matches_recorded_target(const model::NativeCandidate& candidate, const model::DriverState& recorded);

}  // namespace quillet::native_devices
