#pragma once

// What every OEM catalog reader's target checks of an answer: at most 128
// offers, each on an approved pack address, named by that address, made once.

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "model/scan/vendor_offer.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_machine.h"

namespace quillet::fuzz {

inline void check_offers(const Result<std::vector<model::VendorOffer>>& first,
                         const Result<std::vector<model::VendorOffer>>& second, std::string_view vendor) {
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) return;
  if (*first != *second || first->size() > vendors::oem::kMaxCatalogOffers) std::abort();
  std::set<std::string> addresses;
  for (const model::VendorOffer& offer : *first) {
    const auto checked = vendors::oem::check_oem_package_url(vendor, offer.package_url);
    if (!checked || checked->text != offer.package_url) std::abort();
    if (offer.id != vendors::oem::provider_offer_id(vendor, offer.package_url)) std::abort();
    if (offer.vendor != vendor || offer.can_download) std::abort();
    if (offer.size_bytes && *offer.size_bytes == 0) std::abort();
    if (!addresses.insert(offer.package_url).second) std::abort();
  }
}

}  // namespace quillet::fuzz
