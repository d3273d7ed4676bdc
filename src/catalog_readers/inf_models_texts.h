#pragma once

// The refusals of the INF Models selection, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::catalog_readers {

inline constexpr std::string_view kInfMalformedManufacturerText = "Malformed Manufacturer entry";
inline constexpr std::string_view kInfModelsArchitectureText = "Unsupported Models architecture";
inline constexpr std::string_view kInfModelsOsVersionText = "Unsupported Models OS version";
inline constexpr std::string_view kInfModelsProductTypeText = "Unsupported INF Models product type";
inline constexpr std::string_view kInfMixedSpecificityText =
    "Mixed product and build specificity requires native selection";
inline constexpr std::string_view kInfMalformedModelsEntryText = "Malformed Models entry";
inline constexpr std::string_view kInfMissingBusText = "Missing hardware bus";
inline constexpr std::string_view kInfPrimaryIdText = "Unsupported primary hardware ID";
inline constexpr std::string_view kInfPolicyReviewLimitText = "INF exceeds the policy review limit";

}  // namespace quillet::catalog_readers
