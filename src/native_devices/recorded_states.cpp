/*
 * Decides whether two driver states, or a state and a candidate node, describe the same driver,
 * and checks recorded names before they are used. Versions are compared as parsed numbers, INF
 * names without regard to ASCII case and providers byte for byte. Missing INFs or versions never
 * count as a match.
 */
#include "native_devices/recorded_states.h"

#include <string>

#include "base/ascii.h"
#include "base/device_names.h"
#include "native_devices/recorded_device.h"

namespace quillet::native_devices {
namespace {

// Two absent or unparsable versions are unequal, so unknown never passes for unchanged.
bool same_versions(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (!first || !second) {
    return false;
  }
  const auto left = parse_recorded_version(*first);
  const auto right = parse_recorded_version(*second);
  return left && right && *left == *right;
}

bool is_portable_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::optional<candidates::DriverVersion> parse_recorded_version(std::string_view text) {
  // Four parts of five digits and three dots make 23 bytes, as in 65535.65535.65535.65535.
  if (text.size() > kMaxRecordedVersionBytes) return std::nullopt;
  return candidates::parse_four_part_version(text);
}

bool is_portable_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPortableFileNameBytes || name == "." || name == "..") return false;
  // Win32 path handling strips trailing spaces and full stops, so such a name could reach a
  // different file.
  if (name.back() == ' ' || name.back() == '.') return false;
  for (char c : name) {
    if (!is_portable_byte(c)) return false;
  }
  return !base::is_reserved_device_name(name);
}

Result<model::DriverState> check_recorded_device_identity(const model::DriverState& state) {
  if (!is_device_instance_identity(state.device_id)) {
    return fail(kInvalidRecordedIdentityText);
  }
  return observe_recorded_device(state.device_id);
}

// Two absent providers match here, whereas matches_recorded_target requires the recorded provider
// to be present.
bool same_recorded_driver_state(const model::DriverState& first, const model::DriverState& second) {
  return base::equal_ignore_ascii_case(first.device_id, second.device_id) && first.inf && second.inf &&
         base::equal_ignore_ascii_case(*first.inf, *second.inf) && same_versions(first.version, second.version) &&
         first.provider == second.provider;
}

// A single blocked bit is enough to refuse the node, even when INF, version and provider all
// agree.
bool matches_recorded_target(const model::NativeCandidate& candidate, const model::DriverState& recorded) {
  return recorded.inf && base::equal_ignore_ascii_case(*recorded.inf, candidate.published_inf) &&
         same_versions(recorded.version, candidate.version) && recorded.provider &&
         *recorded.provider == candidate.provider && (candidate.install_flags & kBlockedNodeFlags) == 0;
}

}  // namespace quillet::native_devices
