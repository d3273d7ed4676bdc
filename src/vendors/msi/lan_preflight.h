#pragma once

// The read-only preflight evidence of the Realtek LAN installation: the script's
// answer taken in, and judged against the driver state the review found. What
// the evidence says against an installation becomes a blocker of the review,
// never a failure of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/written_json.h"
#include "model/operations/lifecycle_messages.h"
#include "windows_services/driver_service.h"

namespace quillet::vendors::msi {

// A longer preflight answer is not read.
inline constexpr std::size_t kMaxMsiPreflightOutputBytes = 262'144;
// A longer text is no driver version.
inline constexpr std::size_t kMaxFourPartVersionBytes = 27;

inline constexpr std::string_view kRtl8125Rev05Id = "PCI\\VEN_10EC&DEV_8125&REV_05";

using FourPartVersion = std::array<std::uint16_t, 4>;

// Exactly four dot-separated decimal parts of 16 bits each; compared from the left.
std::optional<FourPartVersion> parse_four_part_version(std::string_view text);

// Whether an ID of either list, compatible IDs first, is the RTL8125 revision 05 identity.
bool any_id_is_rtl8125_rev05(std::span<const std::string> compatible_ids, std::span<const std::string> hardware_ids);

// The preflight script's request for the onboard device, refused for any other device.
Result<std::string> msi_preflight_request(std::string_view device_id);

inline constexpr std::string_view kMsiPreflightRequestTooLongText = "The MSI preflight request exceeds its limit.";

// The MSI LAN adapter's evidence from the embedded preflight script, through the driver service
// under `coordination`: the script's answer bytes, unread, or the driver service's error. An
// answer with `observed` false means that nothing in it may be relied on.
Result<std::string> run_msi_install_preflight(std::string_view request_json,
                                              windows_services::OperationCoordination& coordination);

// The script's output taken as evidence: bounded, JSON, and authorizing no change.
// Keys come out in ascending byte order, as the review binds them.
Result<json::WrittenJson> read_msi_preflight_evidence(std::string_view output);

// The device part of the evidence: the problems found, empty when it agrees with `target`.
std::vector<std::string> evaluate_msi_lan_preflight(std::string_view evidence, const model::DriverState& target);

// The whole evidence check: the first way it differs from the reviewed profile.
Result<void> check_lan_preflight_evidence(std::string_view evidence, const model::DriverState& target);

// The review's blockers that the evidence raises, after the two that always stand.
std::vector<std::string> msi_lan_preflight_blockers(std::string_view evidence, const model::DriverState& target);

}  // namespace quillet::vendors::msi
