#include "app/package_library_wiring.h"

namespace quillet::app {

PackageLibraryWiring::PackageLibraryWiring(engine::WindowsScanServices& windows)
    : operations_(vendors::library::LibraryOperationServices{
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          .verification = &verification_.context()}) {}

}  // namespace quillet::app
