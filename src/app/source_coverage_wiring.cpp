/*
 * Gathers the coverage descriptions of the signed catalog and the vendors' sources into one list
 * for a scan.
 */
#include "app/source_coverage_wiring.h"

#include "vendors/amd/amd_coverage.h"
#include "vendors/intel/intel_coverage.h"
#include "vendors/msi/msi_coverage.h"
#include "vendors/nvidia/nvidia_coverage.h"
#include "vendors/oem/oem_coverage.h"

namespace quillet::app {

std::vector<candidates::SourceCoverage> product_source_coverage() {
  // The position in this list is the reporting order, so a new source goes where its gap should
  // appear, not simply last.
  return {
      candidates::source_group_coverage(model::CoverageGap::SignedCatalog,
                                        {model::update_source::kManufacturerCatalog}),
      vendors::oem::deployment_catalog_coverage(),
      vendors::nvidia::nvidia_coverage(),
      vendors::amd::amd_chipset_coverage(),
      vendors::msi::msi_coverage(),
      vendors::amd::amd_graphics_coverage(),
      vendors::intel::intel_coverage(),
  };
}

}  // namespace quillet::app
