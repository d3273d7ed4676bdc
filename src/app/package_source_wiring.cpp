/*
 * Adds six vendor package sources to the one registry that download::package_sources() returns by
 * reference, so code that looks a vendor up there finds these entries only after
 * register_package_sources() has run.
 */
#include "app/package_source_wiring.h"

#include "downloads/package_sources.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/oem/oem_hosts.h"

namespace quillet::app {

void register_package_sources() {
  download::PackageSources& sources = download::package_sources();
  sources.add(vendors::nvidia::nvidia_package_source());
  sources.add(vendors::amd::amd_package_source());
  sources.add(vendors::intel::intel_package_source());
  sources.add(vendors::oem::dell_package_source());
  sources.add(vendors::oem::lenovo_package_source());
  sources.add(vendors::oem::hp_package_source());
}

}  // namespace quillet::app
