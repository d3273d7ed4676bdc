#include "vendors/oem/oem_registration.h"

#include "vendors/oem/oem_coverage.h"
#include "vendors/oem/oem_discovery.h"
#include "vendors/oem/oem_hosts.h"
#include "vendors/oem/oem_scan_source.h"

namespace quillet::vendors::oem {

SourceRegistration deployment_catalog_registration() {
  return SourceRegistration{
      .id = kOemSourceId,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<OemScanSource>(network);
      },
      .coverage = deployment_catalog_coverage(),
      .package_sources = {dell_package_source(), lenovo_package_source(), hp_package_source()}};
}

}  // namespace quillet::vendors::oem
