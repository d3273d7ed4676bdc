#pragma once

// NVIDIA's metadata requests over the one official GET: its fixed lookup,
// driver-query and licence addresses, and their answer rules.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/official_metadata.h"

namespace quillet::vendors::nvidia {

// Lookup lists, driver queries and the licence page.
inline constexpr std::size_t kMaxNvidiaMetadataBytes = 2'097'152;
inline constexpr std::size_t kMaxNvidiaAddressBytes = 2'048;
inline constexpr downloads::OfficialTimeouts kNvidiaMetadataTimeouts{std::chrono::seconds(25),
                                                                     std::chrono::seconds(60)};

inline constexpr std::string_view kInvalidNvidiaUrlText = "Invalid NVIDIA URL";
inline constexpr std::string_view kUnsupportedNvidiaAddressText = "Unsupported NVIDIA HTTPS address";
inline constexpr std::string_view kNvidiaOutsidePolicyText =
    "NVIDIA metadata address is outside the fixed source policy";
inline constexpr std::string_view kNvidiaMetadataUnavailableText =
    "NVIDIA metadata is unavailable or exceeds its supported limit.";
inline constexpr std::string_view kCannotReadNvidiaMetadataText = "Cannot read NVIDIA metadata";
inline constexpr std::string_view kInvalidNvidiaMetadataSizeText = "Invalid NVIDIA metadata size";

// The body (1 byte to 2 MiB) of one of NVIDIA's fixed metadata addresses.
Result<std::string> request_nvidia_driver_lookup(std::string_view address, const downloads::NetworkPolicy& network,
                                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace quillet::vendors::nvidia
