/*
 * Tests whether an offer is one the download would take, by deriving its identity, catalog
 * address, format and trust again from the vendor and the pack address and comparing them with
 * what the offer states. An offer that contradicts itself in one field is therefore refused, with
 * no reason given.
 */
#include "vendors/oem/provider_eligibility.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_machine.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::size_t kSha256Digits = 64;

std::string_view trust_of(std::string_view vendor) {
  if (vendor == kHpVendor) return pack_trust::kHpSignedMetadata;
  if (vendor == kLenovoVendor) return pack_trust::kHttpsMetadataOnly;
  // Dell is the fallback, so the caller must have limited the vendor to the three known ones
  // first.
  return pack_trust::kDellSignedMetadata;
}

bool format_allowed(std::string_view vendor, std::string_view format) {
  return format == "exe" || (vendor == kDellVendor && format == "cab");
}

}  // namespace

bool accepts_offer(const model::VendorOffer& offer) {
  const std::string_view vendor = offer.vendor;
  if (vendor != kDellVendor && vendor != kLenovoVendor && vendor != kHpVendor) return false;
  const auto address = check_oem_package_url(vendor, offer.package_url);
  const auto endpoint = catalog_endpoint(vendor);
  if (!address || !endpoint) return false;
  const auto parsed = formats::parse_absolute_url(address->text);
  if (!parsed) return false;
  const std::string path = url_path(*parsed);
  // A path ending in "setup.EXE" gives "EXE". The comparison with the offer's format ignores case,
  // but format_allowed does not, so the offer itself must say "exe" in lower case.
  const std::string_view ending = std::string_view(path).substr(path.rfind('.') + 1);
  // A missing size or digest passes these two tests; the last condition of the return then refuses
  // it for HP.
  const bool sized = !offer.size_bytes || (*offer.size_bytes >= 1 && *offer.size_bytes <= kMaxProviderPackBytes);
  const bool digested = !offer.metadata_sha256 || base::is_hex_any_case(*offer.metadata_sha256, kSha256Digits);
  return offer.id == provider_offer_id(vendor, address->text) && offer.metadata_url == endpoint->url &&
         base::equal_ignore_ascii_case(offer.format, ending) && format_allowed(vendor, offer.format) &&
         offer.trust == trust_of(vendor) && sized && digested &&
         (vendor != kHpVendor || (offer.size_bytes && offer.metadata_sha256));
}

}  // namespace quillet::vendors::oem
