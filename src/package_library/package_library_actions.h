#pragma once

// What a user can do with the vendor package library: list it against its
// receipts, re-verify one package's bytes and publisher, and remove one package
// with its receipt through a review that fixes exactly what will be deleted.
// Each action holds the library lock from start to end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/verified_download.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/inventory.h"
#include "package_library/package_inspections.h"
#include "package_library/package_library.h"
#include "platform/cache_files.h"
#include "platform/shared_read_file.h"

namespace quillet::package_library {

inline constexpr std::size_t kBytesCheckChunk = 65'536;
inline constexpr std::uint64_t kRemovalReviewSeconds = model::kRemovalReviewSeconds;

inline constexpr std::string_view kReplacedText =
    "The registered package file was replaced or changed; the file is preserved.";
inline constexpr std::string_view kCannotSeekText = "Cannot read package bytes.";
inline constexpr std::string_view kCannotReadPackageText = "Cannot read the registered package.";
inline constexpr std::string_view kExceedsRegisteredLengthText = "Package exceeds its registered length.";
inline constexpr std::string_view kBytesMismatchText =
    "Package bytes no longer match the download receipt; the file is preserved.";
inline constexpr std::string_view kVerificationCancelledText = "Package verification cancelled; files were preserved.";
inline constexpr std::string_view kCancelledBeforePublisherText = "Package verification cancelled.";
inline constexpr std::string_view kCannotInspectLocationText =
    "Cannot inspect the registered package location; it was preserved.";
inline constexpr std::string_view kReviewRequiredText =
    "An unexpired backend removal review and explicit confirmation are required.";
inline constexpr std::string_view kTargetChangedText =
    "The removal target changed after review. Nothing was deleted; review it again.";
inline constexpr std::string_view kExpiredDuringValidationText =
    "The removal review expired during validation. No files were deleted.";

Result<model::DownloadLibrary> list_library(const std::filesystem::path& folder,
                                            const downloads::PackageSources& sources, base::WallClock& clock);

// Proves that the open file is the registered one: its identity and length,
// then every byte against the receipt's digest.
Result<void> check_package_bytes(const platform::SharedReadFile& package, const Receipt& receipt,
                                 const downloads::DownloadMonitor& cancel);
Result<void> check_package_bytes(const platform::ExclusiveFile& package, const Receipt& receipt,
                                 const downloads::DownloadMonitor& cancel);

Result<void> check_verification_cancelled(const downloads::DownloadMonitor& cancel);

// What the content steps of a verification are given besides the package.
struct VerificationInputs {
  const model::Inventory& inventory;
  // Where a source's content step may unpack what it authenticates.
  const std::filesystem::path& work_folder;
  PackageInspections& inspections;
};

// What a verification reads a package with, by the manufacturer its offer names, asked once its
// publisher and bytes are checked: each source's checks read its own packages. A failure ends the
// verification.
using InputsForSource = std::function<Result<VerificationInputs>(std::string_view manufacturer)>;

Result<model::PackageVerification> verify_package(const std::filesystem::path& folder,
                                                  const downloads::PackageSources& sources, std::string_view id,
                                                  const downloads::DownloadMonitor& cancel,
                                                  const InputsForSource& inputs_for, base::WallClock& clock);
// The same with one set of inputs for every package.
Result<model::PackageVerification> verify_package(const std::filesystem::path& folder,
                                                  const downloads::PackageSources& sources, std::string_view id,
                                                  const downloads::DownloadMonitor& cancel, VerificationInputs inputs,
                                                  base::WallClock& clock);

// The registered package opened for removal with no sharing after its bytes
// check; nothing when the package file is missing.
Result<std::optional<platform::ExclusiveFile>> open_registered_package(const LibraryLock& lock, const Receipt& receipt);

// Binds a review to the receipt's exact bytes, the file it records and whether
// the package was present.
std::string removal_binding(std::string_view raw_receipt, const Receipt& receipt, bool record_only);

// A removal review as the engine keeps it: the plan shown to the user and the
// binding that travels with it in memory only.
struct RemovalReview {
  model::PackageRemovalPlan plan{};
  std::string binding{};
};

Result<RemovalReview> review_removal(const std::filesystem::path& folder, const downloads::PackageSources& sources,
                                     std::string_view id, std::uint64_t now, LibraryContext context);

// Uses the review once, whatever the outcome.
Result<model::PackageRemovalResult> remove_reviewed(const std::filesystem::path& folder,
                                                    const downloads::PackageSources& sources, RemovalReview review,
                                                    bool confirmed, std::uint64_t now, base::WallClock& clock);

}  // namespace quillet::package_library
