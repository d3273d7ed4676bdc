#pragma once

// The readers of NVIDIA's two metadata formats and the rules that turn an
// answer into a driver offer: the lookup lists (XML) give the numeric identity
// of one named series, product or operating system; the driver-service answer
// (JSON) must echo exactly the question asked and describe one active Game
// Ready WHQL DCH x64 release listing the GPU's product. Every text taken from
// NVIDIA is bounded and must be displayable as plain text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"
#include "vendors/nvidia/geforce_identity.h"

namespace quillet::vendors::nvidia {

inline constexpr std::string_view kNvidiaOfferIdPrefix = "vendor:nvidia:";
inline constexpr std::size_t kMaxNvidiaAnswerBytes = 2'097'152;
inline constexpr std::size_t kMaxLookupDepth = 12;
inline constexpr std::size_t kMaxLookupValues = 512;
inline constexpr std::uint32_t kMaxLookupIdentity = 100'000;
inline constexpr std::size_t kMaxNvidiaSeries = 128;
inline constexpr std::size_t kMaxNvidiaProducts = 512;
inline constexpr std::size_t kMaxNvidiaJsonTextBytes = 4'096;
inline constexpr std::size_t kMaxLookupNameBytes = 256;
inline constexpr std::size_t kMaxProductNameBytes = 256;
inline constexpr std::size_t kMaxOsNameBytes = 128;
inline constexpr std::size_t kMaxReleaseDateBytes = 128;
inline constexpr std::size_t kMaxFileSizeTextBytes = 64;
inline constexpr std::size_t kMaxInstalledVersionBytes = 64;

inline constexpr std::string_view kLookupTooLargeText = "NVIDIA lookup exceeds its limit";
inline constexpr std::string_view kInvalidLookupXmlText = "Invalid NVIDIA product XML";
inline constexpr std::string_view kLookupNestingText = "NVIDIA lookup nesting exceeds its limit";
inline constexpr std::string_view kLookupCountText = "NVIDIA lookup count exceeds its limit";
inline constexpr std::string_view kInvalidLookupText = "Invalid lookup text";
inline constexpr std::string_view kUnsupportedEntityText = "Unsupported XML entity";
inline constexpr std::string_view kDuplicateLookupValueText = "Duplicate lookup value";
inline constexpr std::string_view kDuplicateLookupNameText = "Duplicate lookup name";
inline constexpr std::string_view kInvalidLookupIdentityText = "Invalid NVIDIA lookup identity";
inline constexpr std::string_view kAmbiguousMappingText = "Ambiguous NVIDIA product mapping";
inline constexpr std::string_view kInvalidXmlDepthText = "Invalid XML depth";
inline constexpr std::string_view kUnsupportedXmlContentText = "Unsupported NVIDIA XML content";
inline constexpr std::string_view kTruncatedLookupText = "The NVIDIA lookup XML is truncated";
inline constexpr std::string_view kNotListedText = "NVIDIA did not list the exact product or operating system.";

inline constexpr std::string_view kAnswerTooLargeText = "NVIDIA response exceeds its limit";
inline constexpr std::string_view kInvalidDriverJsonText = "Invalid NVIDIA driver JSON";
inline constexpr std::string_view kNoEchoText = "NVIDIA did not echo an exact query";
inline constexpr std::string_view kDifferentQueryText =
    "NVIDIA responded for a different product, OS or release channel.";
inline constexpr std::string_view kUnsupportedResultText = "Unsupported NVIDIA result status";
inline constexpr std::string_view kNotSingleOfferText = "NVIDIA did not return a single driver offer";
inline constexpr std::string_view kNotActiveReleaseText = "The NVIDIA offer is not an active WHQL Game Ready release.";
inline constexpr std::string_view kDifferentOsText = "NVIDIA returned a different operating system";
inline constexpr std::string_view kNoProductsText = "NVIDIA did not list supported products";
inline constexpr std::string_view kNotUniquelyListedText =
    "The selected GPU is not uniquely listed in this Windows driver package.";
inline constexpr std::string_view kProductPolicyText = "NVIDIA product list exceeds its policy";
inline constexpr std::string_view kVersionFormatText = "Unsupported NVIDIA version format";
inline constexpr std::string_view kInvalidDownloadIdentityText = "Invalid NVIDIA download identity";
// Followed by the key and nothing else.
inline constexpr std::string_view kLacksFieldPrefix = "NVIDIA metadata lacks a supported ";
inline constexpr std::string_view kLacksFieldSuffix = " field";

inline constexpr std::string_view kUnsupportedTextFieldText = "NVIDIA metadata contains an unsupported text field.";
inline constexpr std::string_view kInvalidPercentText = "Invalid percent-encoded metadata";
inline constexpr std::string_view kInvalidMetadataText = "Invalid metadata";
inline constexpr std::string_view kNotUtf8Text = "NVIDIA metadata is not UTF-8";
inline constexpr std::string_view kNotPlainText = "NVIDIA metadata cannot be displayed as plain text.";

// The driver-service address for the three identifiers.
std::string nvidia_driver_service_address(std::uint32_t psid, std::uint32_t pfid, std::uint32_t os_id);

// The lookup-list address for a list type and its parent.
std::string nvidia_lookup_list_address(std::uint32_t type_id, std::uint32_t parent_id);

// The identifier of the one entry named `wanted` in a lookup list.
Result<std::uint32_t> parse_lookup_values(std::string_view body, std::string_view wanted);

// The question a driver answer must echo, and what the lookup knows of the device.
struct DriverQuery {
  const model::Device& device;
  GpuIdentity gpu{};
  std::string_view os_name{};
  std::string_view address{};
  std::uint32_t psid = 0;
  std::uint32_t pfid = 0;
  std::uint32_t os_id = 0;
  std::uint64_t checked_at = 0;
};

// An offer, nothing when NVIDIA reports no driver, or the rule that failed.
Result<std::optional<model::VendorUpdateOffer>> parse_nvidia_driver_answer(std::string_view body,
                                                                           const DriverQuery& query);

Result<std::string> percent_decode_metadata(std::string_view text, std::size_t max_bytes);

// 581.57 is 58157.
std::optional<std::uint32_t> parse_nvidia_version(std::string_view text);

struct InstalledNvidiaVersion {
  std::uint32_t number = 0;
  // "560.94".
  std::string text{};
};

std::optional<InstalledNvidiaVersion> installed_nvidia_version(const model::Device& device);

}  // namespace quillet::vendors::nvidia
