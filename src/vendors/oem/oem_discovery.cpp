/*
 * Finds one PC's driver packs by choosing at most one vendor from its manufacturer, checking the
 * machine, obtaining that vendor's catalog XML and running its reader. Each outcome carries
 * exactly one status row, and offers come only with a checked one. Lenovo's XML reaches the reader
 * as fetched, while the Dell and HP cabinets must first pass signature verification. The vendor
 * table holds what differs between the catalogs, and the services supply network, UUIDs and clock.
 */
#include "vendors/oem/oem_discovery.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "json/record.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_catalog_fetch.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_machine.h"
#include "vendors/oem/oem_signers.h"
#include "vendors/oem/provider_eligibility.h"

namespace quillet::vendors::oem {
namespace {

using Reader = Result<std::vector<model::VendorOffer>> (*)(std::string_view xml, const model::Machine& machine);

// How the signed cabinet of a vendor is checked; none for a plain XML catalog.
struct SignedCabinet {
  std::string_view member;
  // Borrowed, so the names must outlive the table.
  std::span<const std::string_view> signers;
  bool timestamp_required;
};

// A new row also needs an endpoint from catalog_endpoint, or its discovery ends in an error row.
struct VendorCatalog {
  std::string_view vendor;
  std::string_view source_id;
  std::string_view source_name;
  Reader reader;
  std::optional<SignedCabinet> cabinet;
};

// In the order the manufacturer is tested.
const std::array<VendorCatalog, 3> kVendorCatalogs{{
    {kLenovoVendor, kLenovoSourceId, "Lenovo deployment catalog", read_lenovo_catalog, std::nullopt},
    {kDellVendor, kDellSourceId, "Dell deployment catalog", read_dell_driver_pack_catalog,
     SignedCabinet{"DriverPackCatalog.xml", kDellSignerNames, false}},
    {kHpVendor, kHpSourceId, "HP deployment catalog", read_hp_driver_pack_catalog,
     SignedCabinet{"HPClientDriverPackCatalog.xml", kHpSignerNames, true}},
}};

// The catalog's XML as the vendor's reader takes it.
Result<std::string> catalog_xml(const VendorCatalog& catalog, const std::filesystem::path& metadata_folder,
                                const DiscoveryServices& services) {
  const auto endpoint = catalog_endpoint(catalog.vendor);
  if (!endpoint) return fail(kOemMetadataNotApprovedText);
  auto fetched = fetch_oem_catalog(endpoint->url, static_cast<std::size_t>(endpoint->size_limit), services.network);
  // A failed fetch and a plain XML catalog leave by the same return: the result already holds the
  // error or the final text.
  if (!fetched || !catalog.cabinet) return fetched;
  CabinetAuthentication wanted{.vendor = catalog.vendor,
                               .member_name = catalog.cabinet->member,
                               .timestamp_required = catalog.cabinet->timestamp_required};
  wanted.accepted_signers.assign(catalog.cabinet->signers.begin(), catalog.cabinet->signers.end());
  // The reader gets the member read back from the verified file, not anything unpacked from the
  // fetched bytes directly.
  return authenticate_oem_catalog(*fetched, metadata_folder, wanted, services.uuids);
}

// Trust and note are set before accepts_offer sees the offer, and the download tail is added only
// after it agrees. Dell's note replaces the reader's, HP's extends it, and Lenovo's trust and note
// stay as the reader left them.
void adjust_offer(model::VendorOffer& offer, std::string_view vendor) {
  if (vendor == kDellVendor) {
    offer.trust = pack_trust::kDellSignedMetadata;
    offer.note = kDellPackNote;
  } else if (vendor == kHpVendor) {
    offer.trust = pack_trust::kHpSignedMetadata;
    offer.note += kHpPackNoteTail;
  }
  offer.can_download = accepts_offer(offer);
  if (offer.can_download) offer.note += kPackDownloadNoteTail;
}

}  // namespace

const json::RecordTable<ProviderDiscovery> ProviderDiscovery::json_table{
    "ProviderDiscovery", json::Strict, json::field("sources", &ProviderDiscovery::sources),
    json::field("offers", &ProviderDiscovery::offers)};

// The clock is read as the row is built, so a checked row bears the time after the fetch and read,
// not the start.
model::SourceStatus new_source_status(std::string_view id, std::string_view name, std::string_view status,
                                      std::string_view message, base::WallClock& clock) {
  return model::SourceStatus{.id = std::string(id),
                             .name = std::string(name),
                             .status = std::string(status),
                             .message = std::string(message),
                             .checked_at = clock.now_unix_seconds()};
}

ProviderDiscovery discover_oem_catalogs(const model::Machine& machine, const std::filesystem::path& metadata_folder,
                                        const DiscoveryServices& services) {
  const VendorCatalog* catalog = nullptr;
  for (const VendorCatalog& candidate : kVendorCatalogs) {
    // The first match wins, so the table's order decides if a manufacturer fits two vendors.
    if (is_vendor_manufacturer(machine.manufacturer, candidate.vendor)) {
      catalog = &candidate;
      break;
    }
  }
  if (catalog == nullptr) {
    return {{new_source_status(kOemSourceId, kOemSourceName, model::source_status::kUnsupported,
                               kUnsupportedManufacturerText, services.clock)}};
  }
  // Reads through the catalog pointer, so it may be called only below the null check.
  const auto failed = [&](const Error& error) {
    return ProviderDiscovery{{new_source_status(catalog->source_id, catalog->source_name, model::source_status::kError,
                                                error.text, services.clock)}};
  };
  // Comes before the fetch, so an unfit machine causes no catalog request.
  if (auto checked = check_oem_discovery_machine(machine); !checked) return failed(checked.error());
  auto xml = catalog_xml(*catalog, metadata_folder, services);
  if (!xml) return failed(xml.error());
  auto offers = catalog->reader(*xml, machine);
  if (!offers) return failed(offers.error());
  for (model::VendorOffer& offer : *offers) adjust_offer(offer, catalog->vendor);
  // Counts all offers the reader gave, including those that cannot be downloaded. An empty list
  // still counts as checked, with "0" before the tail. The count is taken before the list is moved
  // out.
  const std::string message = std::to_string(offers->size()) + std::string(kCheckedMessageTail);
  return {{new_source_status(catalog->source_id, catalog->source_name, model::source_status::kChecked, message,
                             services.clock)},
          std::move(*offers)};
}

}  // namespace quillet::vendors::oem
