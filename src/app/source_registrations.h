#pragma once

// The driver sources this build has, one line per source in report order (see
// product_source_registrations): the scan's checks, the coverage, the package sources and the
// reviewed download commands are all built from that one table.

#include <vector>

#include "candidates/coverage.h"
#include "downloads/package_sources.h"
#include "vendors/common/source_registration.h"

namespace quillet::app {

// The NVIDIA lookup, the AMD chipset check, the Micro-Star board check, the AMD graphics check, the
// Intel check and the deployment-catalog discovery.
std::vector<vendors::SourceRegistration> product_source_registrations();

// The sources as a scan's coverage reads them, one description per source, in the order their gaps
// are reported: the signed catalog's first, then the registered sources'.
std::vector<candidates::SourceCoverage> product_source_coverage();

// The download sources' descriptions of their own packages, built once from the registrations and
// never changed after; the wiring hands it by reference to the downloads, the package library and
// the sources' transfers.
const downloads::PackageSources& product_package_sources();

}  // namespace quillet::app
