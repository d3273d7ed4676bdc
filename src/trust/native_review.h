#pragma once

// The native queries that the catalog-package review asks for each of its
// target devices, answered by Windows: a device needs an inspection when it and
// the INF's own reading qualify for one, and has a compatible candidate when
// Windows offers exactly one node of the authenticated INF that agrees with
// that reading.

#include <atomic>

#include "catalog_readers/inf_reader.h"
#include "model/scan/inventory.h"
#include "trust/catalog_membership.h"

namespace quillet::trust {

// The three arguments must outlive the answer. A device identity that the
// inventory does not hold needs no inspection.
NativeInspection native_device_inspection(const model::Inventory& inventory, const catalog_readers::InfSummary& inf,
                                          const std::atomic<bool>& cancel);

}  // namespace quillet::trust
