#pragma once

// The manufacturer pack download as the window runs it: the OEM source's
// address rules over the production network, the device inventory of the
// scan's Windows services, and the catalogs rechecked through the discovery.

#include "base/clock.h"
#include "base/uuid.h"
#include "engine/scan_services.h"
#include "vendors/oem/pack_operations.h"

namespace quillet::app {

class OemPackWiring {
 public:
  // The Windows services must outlive the wiring.
  explicit OemPackWiring(engine::WindowsScanServices& windows);
  OemPackWiring(const OemPackWiring&) = delete;
  OemPackWiring& operator=(const OemPackWiring&) = delete;

  vendors::oem::PackOperations& operations() { return operations_; }

 private:
  base::SystemMonotonicClock monotonic_{};
  base::SystemWallClock wall_{};
  base::RandomUuidSource uuids_{};
  vendors::oem::PackOperations operations_;
};

}  // namespace quillet::app
