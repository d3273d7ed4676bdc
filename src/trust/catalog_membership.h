#pragma once

// Proof that a driver INF belongs to its Windows hardware-compatibility catalog.
// The INF and CAT are held in memory by the readers that took them from a
// download, and are proven where they are: the CAT's own signature verified
// once, and the catalog asked whether the INF's SHA-256 identity is one of its
// members. A check with a work step then writes the INF into a fresh private
// folder, holds it and reads it back through that handle, runs the step on
// it, and removes the file and the folder. Each caller hands in the words its
// refusal of a non-member begins with, so the check names no source.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::trust {

// Each of the two contents may hold this many bytes, and no more.
inline constexpr std::size_t kMaxMetadataBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxMetadataNameBytes = 128;
// Native inspections that one caller's run may start, over every INF it checks.
inline constexpr std::uint32_t kMaxNativeInspections = 32;

inline constexpr std::string_view kStagingFolderPrefix = "quillet-driver-metadata-";

inline constexpr std::string_view kInvalidInputText = "Invalid driver metadata authentication input";
inline constexpr std::string_view kCannotCreateFolderText = "Cannot create the driver metadata verification folder";
inline constexpr std::string_view kCannotStageText = "Cannot stage driver metadata";
inline constexpr std::string_view kCannotLockInfText = "Cannot lock driver INF metadata";
inline constexpr std::string_view kCannotReadInfText = "Cannot read INF metadata";
inline constexpr std::string_view kInfChangedText = "INF changed before authentication";
inline constexpr std::string_view kCannotInitializeText = "Cannot initialize driver catalog verification";
inline constexpr std::string_view kCannotCalculateText = "Cannot calculate INF catalog identity";
inline constexpr std::string_view kNativeLimitText = "Native compatibility review exceeded its device/INF limit";

// What runs on the authenticated INF while it, its catalog and their folder are held.
using WorkStep = std::function<Result<void>(const std::filesystem::path& authenticated_inf)>;

// The two native device queries the catalog-package review asks, for one
// device identity: whether the INF needs a native inspection for it, and
// whether that inspection of the authenticated INF lists a compatible candidate.
struct NativeInspection {
  std::function<Result<bool>(std::string_view device)> needs_inspection{};
  std::function<Result<bool>(const std::filesystem::path& inf, std::string_view device)> has_compatible_candidate{};
};

// The catalog-package path's work-step context.
struct NativeReviewContext {
  // The package's target devices, in order, by device identity.
  std::vector<std::string> target_devices{};
  std::vector<std::string> already_matched{};
  bool native_review = false;
  // The caller's count of native inspections, shared by every INF of its run.
  std::uint32_t* inspections = nullptr;
  NativeInspection inspection{};
};

// The signer's display name.
Result<std::string> verify_staged_inf_catalog(std::string_view inf_name, std::string_view inf_bytes,
                                              std::string_view cat_name, std::string_view cat_bytes,
                                              std::string_view refusal_prefix);

struct CatalogPackageInfResult {
  std::string signer{};
  // The device identities that passed the native review.
  std::vector<std::string> reviewed_devices{};
};

// The catalog-package download: membership, then the native review of its devices.
Result<CatalogPackageInfResult> verify_catalog_package_inf(std::string_view inf_name, std::string_view inf_bytes,
                                                           std::string_view cat_name, std::string_view cat_bytes,
                                                           std::string_view refusal_prefix,
                                                           NativeReviewContext& context);

Result<std::vector<std::string>> review_native_targets(NativeReviewContext& context,
                                                       const std::filesystem::path& authenticated_inf);

// The one routine behind every variant: checks the input, holds the temporary
// folder (removing what dead checks left there), proves the membership, and
// with a work step makes the staging folder, runs the step on the INF there,
// and removes what it made. Answers the catalog signer's display name.
// Windows refusing the INF as a member fails with `refusal_prefix`, its result
// as eight upper-case hexadecimal digits, and ")". A source with a work step of
// its own runs its check through it.
Result<std::string> run_in_staging_folder(std::string_view inf_name, std::string_view inf_bytes,
                                          std::string_view cat_name, std::string_view cat_bytes,
                                          std::string_view refusal_prefix, const WorkStep& work_step);

}  // namespace quillet::trust
