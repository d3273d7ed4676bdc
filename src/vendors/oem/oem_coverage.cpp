/*
 * Hands the general OEM source and the three vendor sources to the coverage rule as one group.
 */
#include "vendors/oem/oem_coverage.h"

#include "vendors/oem/oem_discovery.h"

namespace quillet::vendors::oem {

candidates::SourceCoverage deployment_catalog_coverage() {
  return candidates::source_group_coverage(kOemCoverageGap,
                                           {kOemSourceId, kDellSourceId, kLenovoSourceId, kHpSourceId});
}

}  // namespace quillet::vendors::oem
