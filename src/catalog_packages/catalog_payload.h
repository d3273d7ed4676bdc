#pragma once

// Proof that every file of a catalog package is vouched for by a driver catalog
// Windows trusts. The members, read whole by the cabinet inspection, are checked
// as a list first; then they are written as inert numbered files into a fresh
// private folder, each catalog member is proved to be signed with a time stamp
// by the hardware-compatibility publisher, and every other member is looked up
// in those catalogs under the driver policy. The folder is always removed again,
// and a folder that cannot be removed is reported in place of any answer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "catalog_packages/catalog_package.h"

namespace quillet::catalog_packages {

inline constexpr std::size_t kMinPayloadMembers = 2;
inline constexpr std::size_t kMaxPayloadMembers = 128;
inline constexpr std::size_t kMaxPayloadNameBytes = 240;
inline constexpr std::uint64_t kMaxPayloadMemberBytes = 67'108'864;
inline constexpr std::uint64_t kMaxPayloadBytes = 268'435'456;
inline constexpr std::uint64_t kMaxPayloadCatalogBytes = 8'388'608;
inline constexpr std::size_t kMaxPayloadCatalogs = 8;
inline constexpr std::size_t kMaxStagedExtensionBytes = 16;
inline constexpr std::chrono::seconds kPayloadVerificationLimit{180};

inline constexpr std::string_view kPayloadFolderPrefix = "quillet-driver-payload-";
inline constexpr std::string_view kStagedMemberPrefix = "member-";

inline constexpr std::string_view kPayloadCancelledText = "Payload verification cancelled";
inline constexpr std::string_view kPayloadTimeLimitText = "Payload verification time limit reached";
inline constexpr std::string_view kPayloadCountText = "Unsupported payload member count";
inline constexpr std::string_view kPayloadNameText = "Unsafe or ambiguous payload member name";
inline constexpr std::string_view kPayloadSizeText = "Unsupported payload member size";
inline constexpr std::string_view kPayloadTotalText = "Payload exceeds verification limit";
inline constexpr std::string_view kOversizedCatalogText = "Oversized catalog";
inline constexpr std::string_view kPayloadSetText = "Payload needs INF and bounded catalog set";
inline constexpr std::string_view kCannotCreatePayloadFolderText = "Cannot create payload verification directory";
inline constexpr std::string_view kCannotStageMemberText = "Cannot stage inert payload member";
inline constexpr std::string_view kCannotPersistMemberText = "Cannot persist inert payload member";
inline constexpr std::string_view kCannotReadTrustedCatalogText = "Cannot read trusted catalog";
inline constexpr std::string_view kCatalogChangedText = "Catalog changed during verification";
inline constexpr std::string_view kCannotLockMemberText = "Cannot lock payload member";
inline constexpr std::string_view kCannotReadMemberText = "Cannot read payload member";
inline constexpr std::string_view kMemberChangedText = "Payload member changed during verification";
inline constexpr std::string_view kIncompleteAuthenticationPrefix = "Complete CAB authentication failed: ";
inline constexpr std::string_view kCleanupFailedPrefix = "Payload verification staging cleanup failed at ";

struct PayloadAuthentication {
  std::uint64_t catalogs = 0;
  // The members other than catalogs, every one found in a trusted catalog.
  std::uint64_t members = 0;

  friend bool operator==(const PayloadAuthentication&, const PayloadAuthentication&) = default;
};

// Cancel first, then the time: reaching the deadline exactly is already too late.
Result<void> check_payload_deadline(const PackageDeadline& deadline);

// The staged file's name for the member at `position`: "member-" N "." extension.
std::string staged_member_name(std::size_t position, std::string_view member_name);

Result<PayloadAuthentication> authenticate_catalog_payload(std::span<const CabMember> members,
                                                           const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                                           base::UuidSource& uuids);

}  // namespace quillet::catalog_packages
