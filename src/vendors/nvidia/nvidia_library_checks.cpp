/*
 * Bundles this source's library checks into one record: a factory for package inspections and a
 * driver-file check. Nothing is verified while the record is built; the work starts when the
 * package library calls one of the two callbacks with its own cancel flag.
 */
#include "vendors/nvidia/nvidia_library_checks.h"

#include <utility>

#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_metadata_trust.h"
#include "vendors/nvidia/nvidia_package_address.h"
#include "vendors/nvidia/nvidia_package_verification.h"

namespace quillet::vendors::nvidia {

// Both callbacks capture the context by reference, so a context destroyed earlier would leave them
// dangling.
SourceLibraryChecks nvidia_library_checks(const NvidiaVerificationContext& context) {
  LibraryContentChecks checks{
      .open_inspections =
          [&context](const std::atomic<bool>& cancel) {
            return std::unique_ptr<package_library::PackageInspections>(
                std::make_unique<NvidiaPackageInspections>(context, cancel));
          },
      .work_folder_name = kMetadataAuthFolderName,
      .files_check = {
          .row = kVerifyNvidiaDriverFiles,
          .run = [&context](const std::filesystem::path& library, const std::filesystem::path& app_data,
                            std::string_view id, const std::atomic<bool>& cancel, const model::Inventory& inventory) {
            // The metadata folder passed here has the same name as work_folder_name above.
            return verify_nvidia_library_package(library, id, cancel, inventory, app_data / kMetadataAuthFolderName,
                                                 app_data / kPayloadAuthFolderName, context);
          }}};
  return {.source = kNvidiaSourceId, .manufacturers = {kNvidiaPackageManufacturer}, .checks = std::move(checks)};
}

}  // namespace quillet::vendors::nvidia
