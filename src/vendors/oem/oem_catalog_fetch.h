#pragma once

// The two steps between a vendor's catalog endpoint and its reader: the catalog
// fetched into memory under the catalog address rule, with at most two checked
// redirects, and, for the signed Dell and HP cabinets, the cabinet's
// Authenticode signature verified on a short-lived file and its one XML member
// read back from the verified file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"

namespace quillet::vendors::oem {

// The first request and two redirects.
inline constexpr std::size_t kMaxOemCatalogRequests = 3;
// For the response head and for each read of the body.
inline constexpr std::chrono::seconds kOemCatalogReadTimeout{40};

// A cabinet, and the cabinet a verified file may hold when read back.
inline constexpr std::size_t kMaxOemCabinetBytes = 4'194'304;
inline constexpr std::size_t kMinOemCabinetBytes = 36;
inline constexpr std::uint64_t kMaxOemCatalogMemberBytes = 8'388'608;

inline constexpr std::string_view kMissingOemHostText = "Missing OEM host";
inline constexpr std::string_view kCannotResolveOemCatalogText = "Cannot resolve the OEM catalog host";
inline constexpr std::string_view kOemCatalogRestrictedText =
    "The OEM catalog resolved to a restricted network address.";
inline constexpr std::string_view kCannotInitializeOemCatalogText = "Cannot initialize the OEM catalog connection";
inline constexpr std::string_view kOemCatalogNotDownloadedText =
    "The OEM catalog could not be downloaded. Check connectivity and try again.";
inline constexpr std::string_view kOemCatalogRedirectLimitText = "The OEM catalog exceeded the redirect limit.";
inline constexpr std::string_view kInvalidOemRedirectText = "Invalid OEM redirect";
inline constexpr std::string_view kOemCatalogStatusPrefix = "The OEM catalog returned HTTP ";
inline constexpr std::string_view kOemCatalogTooLargeText = "The OEM catalog exceeds its size limit.";
inline constexpr std::string_view kOemCatalogInterruptedText = "The OEM catalog download was interrupted";

inline constexpr std::string_view kMetadataCabinetTooLargeText = "The metadata cabinet exceeds its size limit.";
inline constexpr std::string_view kCannotSaveMetadataText = "Cannot save and flush temporary OEM metadata";
inline constexpr std::string_view kCannotRewindMetadataText = "Cannot rewind the authenticated OEM metadata";
inline constexpr std::string_view kCannotReadMetadataText = "Cannot read the authenticated OEM metadata";

inline constexpr std::string_view kOemCabinetStructureText = "The OEM catalog cabinet structure is not accepted.";
inline constexpr std::string_view kInvalidOemCabinetText = "Invalid OEM metadata cabinet";
inline constexpr std::string_view kOemCabinetMemberMissingText =
    "The OEM cabinet does not contain the expected metadata file";
inline constexpr std::string_view kExpandedOemCatalogTooLargeText = "The expanded OEM catalog exceeds its size limit.";
inline constexpr std::string_view kCannotReadOemCatalogText = "Cannot read the OEM catalog";
inline constexpr std::string_view kCannotDecompressOemCatalogText = "Cannot decompress the OEM catalog";

// The body of the catalog at `address` (one of the four catalog addresses), at
// most `max_bytes`, reached over `network`'s pinned public addresses.
Result<std::string> fetch_oem_catalog(std::string_view address, std::size_t max_bytes,
                                      const downloads::NetworkPolicy& network);

// What a vendor's signed cabinet must show.
struct CabinetAuthentication {
  // The word that starts the temporary file's name ("Dell", "HP").
  std::string_view vendor{};
  std::string_view member_name{};
  std::vector<std::string> accepted_signers{};
  bool timestamp_required = false;
};

// The cabinet's member, once the cabinet's signature has passed on a fresh file
// in `metadata_folder`, read back from the file as it was verified. The file is
// gone when this returns.
Result<std::string> authenticate_oem_catalog(std::string_view cabinet, const std::filesystem::path& metadata_folder,
                                             const CabinetAuthentication& wanted, base::UuidSource& uuids);

// The one member of a single-folder, single-file cabinet, named exactly `member_name`.
Result<std::string> check_oem_cab(std::string_view cabinet, std::string_view member_name);

}  // namespace quillet::vendors::oem
