#include "app/package_library_wiring.h"

#include "app/source_registrations.h"
#include "vendors/nvidia/nvidia_library_checks.h"

namespace quillet::app {

PackageLibraryWiring::PackageLibraryWiring(engine::WindowsScanServices& windows)
    : operations_(vendors::LibraryOperationServices{
          .sources = product_package_sources(),
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          .checks = vendors::nvidia::nvidia_library_checks(verification_.context())}) {}

}  // namespace quillet::app
