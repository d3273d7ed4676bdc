#include "vendors/nvidia/nvidia_registration.h"

#include <array>
#include <string_view>

#include "vendors/nvidia/nvidia_answers.h"
#include "vendors/nvidia/nvidia_coverage.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_scan_source.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::array<std::string_view, 1> kUpdateKeyPrefixes{kNvidiaOfferIdPrefix};

}  // namespace

SourceRegistration nvidia_registration() {
  return SourceRegistration{
      .id = kNvidiaSourceId,
      .label = "NVIDIA official",
      .update_key_prefixes = kUpdateKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<NvidiaScanSource>(network);
      },
      .coverage = nvidia_coverage(),
      .package_sources = {nvidia_package_source()},
      .download_commands = DownloadCommandNames{.prepare = "prepare_vendor_download",
                                                .execute = "execute_vendor_download",
                                                .consent = DownloadConsent::AcceptLicence}};
}

}  // namespace quillet::vendors::nvidia
