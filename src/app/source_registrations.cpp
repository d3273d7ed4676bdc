#include "app/source_registrations.h"

#include "downloads/package_sources.h"
#include "model/scan/update_search.h"
#include "vendors/amd/amd_registration.h"
#include "vendors/intel/intel_registration.h"
#include "vendors/msi/msi_registration.h"
#include "vendors/nvidia/nvidia_registration.h"
#include "vendors/oem/oem_registration.h"

namespace quillet::app {

std::vector<vendors::SourceRegistration> product_source_registrations() {
  std::vector<vendors::SourceRegistration> sources;
  sources.push_back(vendors::nvidia::nvidia_registration());
  sources.push_back(vendors::amd::amd_chipset_registration());
  sources.push_back(vendors::msi::msi_registration());
  sources.push_back(vendors::amd::amd_graphics_registration());
  sources.push_back(vendors::intel::intel_registration());
  sources.push_back(vendors::oem::deployment_catalog_registration());
  return sources;
}

std::vector<candidates::SourceCoverage> product_source_coverage() {
  std::vector<candidates::SourceCoverage> coverage{candidates::source_group_coverage(
      model::CoverageGap::SignedCatalog, {model::update_source::kManufacturerCatalog})};
  for (vendors::SourceRegistration& source : product_source_registrations()) {
    coverage.push_back(std::move(source.coverage));
  }
  return coverage;
}

const downloads::PackageSources& product_package_sources() {
  static const downloads::PackageSources packages = [] {
    downloads::PackageSources built;
    for (vendors::SourceRegistration& source : product_source_registrations()) {
      for (downloads::PackageSource& package : source.package_sources) built.add(std::move(package));
    }
    return built;
  }();
  return packages;
}

}  // namespace quillet::app
