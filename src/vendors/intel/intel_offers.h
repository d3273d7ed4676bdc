#pragma once

// The small rules the Intel offers share: Intel's four-number versions, the
// device-ID patterns of Intel's catalog, and an offer turned into the scan's
// update candidate.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::intel {

// The identifier the Intel offers and status rows carry.
inline constexpr std::string_view kIntelSourceId = "intel-official";
inline constexpr std::string_view kIntelVendor = "Intel";
// The channels of the Ethernet offer and of the driver-support catalog's offers.
inline constexpr std::string_view kIntelEthernetChannel = "intelEthernet";
inline constexpr std::string_view kIntelDsaChannel = "intelDsa";
inline constexpr std::size_t kIntelVersionParts = 4;
// The problem code of a device that has no driver installed.
inline constexpr std::uint32_t kIntelNoDriverProblemCode = 28;
inline constexpr std::size_t kMaxIntelVersionPartDigits = 5;

// Most significant first; compared part by part.
using IntelVersion = std::array<std::uint32_t, kIntelVersionParts>;

// Four dot-separated parts of 1 to 5 ASCII digits each; nothing otherwise.
std::optional<IntelVersion> parse_intel_version(std::string_view text);

// The parts in decimal joined by ".", leading zeros dropped.
std::string intel_version_text(const IntelVersion& version);

// "newer", "same" or "older": the offered version set against the installed one.
std::string_view compare_intel_versions(const IntelVersion& offered, const IntelVersion& installed);

// One device ID against a catalog pattern: the ID upper-cased, an ID longer
// than 512 bytes never matching, each "*" standing for a run of hexadecimal digits.
bool match_intel_id_patterns(std::string_view pattern, std::string_view id);

// A hardware ID, or after them a compatible ID, of the device matches the pattern.
bool device_matches_intel_pattern(const model::Device& device, std::string_view pattern);

// The published facts of a catalog offer's installer.
struct IntelPackageFacts {
  // 40 lower-case hexadecimal digits.
  std::string sha1{};
  std::uint64_t size = 0;

  friend bool operator==(const IntelPackageFacts&, const IntelPackageFacts&) = default;
};

// The update candidate of an Intel offer, Ethernet or catalog.
model::Update intel_offer_to_candidate(const model::VendorUpdateOffer& offer);

}  // namespace quillet::vendors::intel
