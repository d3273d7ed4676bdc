#pragma once

// Proves natively, before a previous driver is reviewed, protected or put back,
// that the restoration is still exactly the recorded one: the same device
// instance still runs the recorded post-install driver, the previous package is
// still staged and published under the recorded INF name, Windows offers exactly
// one node of it that is the recorded previous driver for one of the device's
// own hardware IDs, both packages authenticate, and the device lies within the
// supported restoration subset. The read-only variant lists every candidate and
// blocker instead of refusing at the first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog_readers/review_records.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/recovery_views.h"
#include "platform/device_setup.h"

namespace quillet::native_devices {

inline constexpr std::uint32_t kMaxRecordedInfNodes = 256;
inline constexpr std::uint32_t kMaxRecordedDetailBytes = 65'536;
// A detail that reaches two units into its HardwareID area holds at least one character.
inline constexpr std::uint32_t kMinRecordedIdentityDetailBytes = 1'578;

inline constexpr std::string_view kNotInDeviceTreeText =
    "The recorded device is not currently present in the Windows device tree.";
inline constexpr std::string_view kCannotCreateInspectionSetText =
    "Windows could not create a read-only device information set";
inline constexpr std::string_view kCannotOpenRecordedDeviceText = "Windows could not open the recorded device";
inline constexpr std::string_view kDeviceChangedDuringInspectionText = "The device changed during recovery inspection.";
inline constexpr std::string_view kDifferentInstanceText = "Windows resolved a different device instance.";
inline constexpr std::string_view kRecordedInfMissingText = "The recorded INF is missing.";
inline constexpr std::string_view kMissingInfDirectoryText = "Missing native INF directory";
inline constexpr std::string_view kNoLongerStagedText =
    "The exact recorded package is no longer staged. Importing a purged backup is outside this restoration path.";
inline constexpr std::string_view kInconsistentMappingText = "The prior Driver Store mapping is inconsistent.";
inline constexpr std::string_view kCannotPrepareInspectionText = "Windows could not prepare candidate inspection";
inline constexpr std::string_view kRecordedInfPathInvalidText = "The recorded INF path is invalid.";
inline constexpr std::string_view kRecordedInfPathLimitText = "The recorded INF path exceeds the Windows API limit.";
inline constexpr std::string_view kCannotRestrictInspectionText =
    "Windows could not restrict inspection to the recorded INF";
inline constexpr std::string_view kCannotInspectCandidatesText = "Windows could not inspect compatible candidates";
inline constexpr std::string_view kCandidateLimitText = "The recorded INF exceeds the candidate inspection limit.";
inline constexpr std::string_view kMoreThanOneExactText = "The recorded target has more than one exact candidate.";
inline constexpr std::string_view kCannotEnumerateCandidatesText = "Windows could not enumerate driver candidates";
inline constexpr std::string_view kNoExactCandidateText =
    "The recorded package has no exact compatible target candidate.";
inline constexpr std::string_view kCurrentDriverMismatchText =
    "The current driver no longer matches the recorded post-install state.";
inline constexpr std::string_view kAlreadyRestoredText =
    "This device already uses the recorded driver. Nothing needs restoring.";
inline constexpr std::string_view kMissingCurrentInfText = "Missing current INF identity";
inline constexpr std::string_view kCurrentNotExportableText =
    "The current package cannot be exported for a recovery safeguard.";
inline constexpr std::string_view kCurrentNotAuthenticatedText =
    "The current package could not be authenticated for the safety backup.";
inline constexpr std::string_view kCannotSizeDetailsText = "Windows could not size the compatible driver details";
inline constexpr std::string_view kCannotReadDetailsText = "Windows could not read the compatible driver details";
inline constexpr std::string_view kCandidateFromOtherPackageText =
    "Windows returned a candidate from a different INF package.";
inline constexpr std::string_view kOmittedHardwareIdText = "Windows omitted the candidate hardware identity.";
inline constexpr std::string_view kCannotReadRankingText = "Windows could not read candidate ranking";
inline constexpr std::string_view kInvalidPublishedNameText = "Windows returned an invalid published INF name.";
inline constexpr std::string_view kUnsupportedProblemStateText =
    "The recorded device has a pending restart, removal or unsupported problem state. Resolve that condition before "
    "reviewing restoration.";
inline constexpr std::string_view kRemovedDuringReviewText =
    "The recorded device was removed or changed during recovery review.";
inline constexpr std::string_view kHardwareIdentityChangedText =
    "The device hardware identity changed after recovery review.";
inline constexpr std::string_view kCurrentDriverChangedText =
    "The current driver changed after recovery review. No restoration was started.";
inline constexpr std::string_view kDriverChangedDuringInspectionText =
    "The installed driver changed during recovery inspection. Inspect it again.";

inline constexpr std::string_view kDifferentInstanceRecordText =
    "Recovery requires two recorded states of the same exact device instance.";
inline constexpr std::string_view kIncompleteRecordText =
    "Recovery requires a complete recorded OEM INF, version and provider.";
inline constexpr std::string_view kUnhealthyPreviousText =
    "The previous recorded driver did not have a healthy device state.";
inline constexpr std::size_t kMaxRecordedProviderBytes = 2'048;

// The staged package inspection of a Driver Store INF: its catalog assessment
// with the open handles on the package, closed when it is dropped.
struct StagedPackageInspection {
  catalog_readers::CatalogSignature signature{};
  std::shared_ptr<const void> handles{};
};

// A lock on the recorded published INF and every folder up to its boundary,
// released when it is dropped.
struct InfHold {
  std::shared_ptr<const void> handles{};
};

// What the restoration asks of the package checks and the trusted-boundary
// locks, which live above this area.
struct RestorationServices {
  std::function<Result<StagedPackageInspection>(const std::filesystem::path& driver_store_inf,
                                                std::string_view section)>
      resolve_driver_store_inf{};
  std::function<Result<InfHold>(const std::filesystem::path& object, const std::filesystem::path& boundary)>
      check_trusted_boundary{};
  std::function<Result<void>(const StagedPackageInspection& staged, const InfHold& hold,
                             const std::filesystem::path& driver_store_inf)>
      verify_published_inf_copy{};
};

// The live facts of one restoration with the open device information set, the
// device and the chosen driver node that the installation later uses. Dropping
// it destroys the driver list and the set first, then closes the package
// handles and the INF hold.
class RecordedDeviceInspection {
 public:
  RecordedDeviceInspection(RecordedDeviceInspection&&) noexcept = default;
  RecordedDeviceInspection& operator=(RecordedDeviceInspection&&) noexcept = default;
  ~RecordedDeviceInspection();

  model::DriverState live{};
  model::DriverState previous{};
  model::NativeCandidate exact{};
  // In ASCII lower case, sorted by bytes, duplicates kept.
  std::vector<std::string> hardware_ids{};
  StagedPackageInspection staged_package{};
  StagedPackageInspection current_package{};
  InfHold inf_hold{};
  std::optional<platform::DeviceInfoSet> set{};
  platform::DeviceInfoData device{};
  platform::DriverInfoData node{};

 private:
  RecordedDeviceInspection() = default;
  friend Result<RecordedDeviceInspection> inspect_recorded_device(const model::DriverState&, const model::DriverState&,
                                                                  const RestorationServices&);
};

// The facts of one device of the read-only recovery inspection.
struct RecordedCandidateReport {
  model::RecoveryDevice device{};
  std::vector<model::NativeCandidate> candidates{};
  std::optional<catalog_readers::CatalogSignature> package_assessment{};
};

Result<RecordedDeviceInspection> inspect_recorded_device(const model::DriverState& post_install,
                                                         const model::DriverState& previous,
                                                         const RestorationServices& services);

Result<void> check_recorded_device_state(const RecordedDeviceInspection& inspection);

// For a pair already accepted by check_recovery_record_pair.
Result<RecordedCandidateReport> inspect_candidates_for_recorded_inf(const model::DriverState& post_install,
                                                                    const model::DriverState& previous,
                                                                    const RestorationServices& services);

Result<model::NativeCandidate> read_compatible_driver_details(const platform::DeviceInfoSet& set,
                                                              const platform::DeviceInfoData& device,
                                                              const platform::DriverInfoData& node,
                                                              const model::DriverState& previous,
                                                              const std::filesystem::path& recorded_inf,
                                                              std::span<const std::string> live_hardware_ids);

// The package's catalog assessment with its handles already closed.
Result<catalog_readers::CatalogSignature> inspect_native_candidate_files(const std::filesystem::path& driver_store_inf,
                                                                         std::string_view section,
                                                                         const RestorationServices& services);

// Both states name the same device instance, a complete OEM INF, version and
// provider, and the previous state was healthy.
Result<void> check_recovery_record_pair(const model::DriverState& post_install, const model::DriverState& previous);

RecordedCandidateReport assess_recovery_device(const model::DriverState& post_install,
                                               const model::DriverState& previous, const model::DriverState& live,
                                               bool package_staged, std::vector<model::NativeCandidate> candidates);

}  // namespace quillet::native_devices
