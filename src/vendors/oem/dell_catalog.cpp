/*
 * Turns Dell's driver pack catalog into offers for one Dell PC. The XML reader hands packs to a
 * callback while it reads; the callback filters them by type, format, model, operating system and
 * address, and appends to a shared offer list. The callback returns nothing, so it leaves the base
 * address and a too-many flag in shared variables, and these are judged after the reader returns.
 * When one of those later checks fails, the offers already gathered are discarded.
 */
#include <charconv>
#include <string>

#include "base/ascii.h"
#include "base/white_space.h"
#include "formats/url.h"
#include "vendors/oem/catalog_common.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_hosts.h"
#include "vendors/oem/oem_machine.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kNotDellText = "The Dell adapter only accepts Dell systems.";
constexpr std::string_view kDellSchemaText = "The Dell catalog schema or base location is not supported.";
constexpr std::string_view kDellBaseUrlText = "Invalid Dell base URL";
constexpr std::string_view kDellTooManyText = "The Dell catalog returned too many candidate packs.";
constexpr std::string_view kDellNote =
    "Deployment bundle reference. The catalog CAB and package publisher signatures have not been validated by this "
    "adapter. Pack revision is not an individual driver version; execution is disabled.";

// A missing attribute and an empty one look alike to the caller. The result is a view, not a copy,
// so it is usable only while the node's attribute exists.
std::string_view attribute_or_empty(const OemXmlNode& node, std::string_view name) {
  const std::string* value = node.attribute(name);
  return value == nullptr ? std::string_view{} : std::string_view(*value);
}

// The comparison is exact and case-sensitive. A missing attribute does not match, even when the
// expected value is empty.
bool attribute_is(const OemXmlNode& node, std::string_view name, std::string_view expected) {
  const std::string* value = node.attribute(name);
  return value != nullptr && *value == expected;
}

// Whatever is not win11 is taken as Windows 10, so a further generation would need its own case
// here.
std::string_view dell_os_code(std::string_view generation) { return generation == "win11" ? "Windows11" : "Windows10"; }

// The pack's address as the URL parser writes it, when it lies where Dell's packs may.
std::optional<std::string> dell_package_address(const OemXmlNode& pack, const formats::Url& base_url) {
  // The path is resolved first and checked second, so the check judges the address that would
  // really be used and not the raw attribute.
  auto resolved = formats::parse_url_against(attribute_or_empty(pack, "path"), base_url);
  if (!resolved) return std::nullopt;
  auto checked = check_oem_package_url(kDellVendor, formats::serialize_url(*resolved));
  if (!checked) return std::nullopt;
  return std::move(checked->text);
}

// The root names the catalog and one of Dell's download hosts.
bool dell_schema_holds(const OemXmlNode& root) {
  // A true result also means that baseLocation exists, which lets the callers dereference the
  // attribute without testing it again.
  const std::string* base_location = root.attribute("baseLocation");
  return root.name == "DriverPackManifest" && base_location != nullptr &&
         (*base_location == hosts::kDellDownloadHost || *base_location == hosts::kDellDownloadsHost);
}

}  // namespace

// Searches the models of all brands without comparing the brand itself. Apart from ASCII case the
// name must equal the whole model text, so a longer name that merely contains it does not count.
bool dell_brand_model_name(std::string_view model, const std::vector<OemXmlNode>& supported_systems) {
  for (const OemXmlNode& brand : supported_systems) {
    if (brand.name != "Brand") continue;
    for (const OemXmlNode& entry : brand.children) {
      if (entry.name != "Model") continue;
      const std::string* name = entry.attribute("name");
      if (name != nullptr && base::equal_ignore_ascii_case(*name, model)) return true;
    }
  }
  return false;
}

// All six attributes must hold on one element; they are not gathered from several. The version is
// 10.0 for both codes, so osCode alone tells Windows 11 from Windows 10.
bool dell_os_attribute(std::string_view os_code, std::string_view architecture,
                       const std::vector<OemXmlNode>& supported_operating_systems) {
  for (const OemXmlNode& system : supported_operating_systems) {
    if (system.name != "OperatingSystem") continue;
    if (attribute_is(system, "osCode", os_code) && attribute_is(system, "osVendor", "Microsoft") &&
        attribute_is(system, "osArch", architecture) && attribute_is(system, "osType", "client") &&
        attribute_is(system, "majorVersion", "10") && attribute_is(system, "minorVersion", "0")) {
      return true;
    }
  }
  return false;
}

// Returns the first SHA256 entry, or null when there is none. The pointer leads into the given
// vector, so it lasts only as long as those nodes do.
const OemXmlNode* dell_hash_attribute(const std::vector<OemXmlNode>& cryptography) {
  for (const OemXmlNode& hash : cryptography) {
    if (hash.name == "Hash" && attribute_is(hash, "algorithm", "SHA256")) return &hash;
  }
  return nullptr;
}

Result<std::vector<model::VendorOffer>> read_dell_driver_pack_catalog(std::string_view xml,
                                                                      const model::Machine& machine) {
  if (!is_vendor_manufacturer(machine.manufacturer, kDellVendor)) return fail(kNotDellText);
  auto model = check_oem_discovery_machine(machine);
  if (!model) return fail(model.error());
  const std::optional<WindowsRelease> release = windows_release(machine.build);
  const std::string_view os_code = dell_os_code(release->generation);

  // The packs are taken as they are read, so no tree of thousands of packs is built; the root's
  // faults and the pack count are judged once the whole document has been read, as before.
  std::optional<formats::Url> base_url;
  bool base_url_read = false;
  bool too_many = false;
  std::vector<model::VendorOffer> offers;
  const auto take_pack = [&](const OemXmlNode& root, const OemXmlNode& pack) {
    if (!base_url_read) {
      // Set even when the root turns out to be unusable, so the root is judged once and not again
      // for each pack.
      base_url_read = true;
      if (dell_schema_holds(root)) {
        auto parsed = formats::parse_absolute_url("https://" + *root.attribute("baseLocation") + "/");
        if (parsed) base_url = std::move(*parsed);
      }
    }
    // Without a base address no pack can be resolved, and past the limit the result is already a
    // failure, so the remaining packs are only read past.
    if (!base_url || too_many) return;
    if (pack.name != "DriverPackage") return;
    if (!attribute_is(pack, "type", "win")) return;
    const std::string_view format = attribute_or_empty(pack, "format");
    if (format != "cab" && format != "exe") return;
    const OemXmlNode* systems = find_record_by_name(pack.children, "SupportedSystems");
    if (systems == nullptr || !dell_brand_model_name(*model, systems->children)) return;
    const OemXmlNode* operating_systems = find_record_by_name(pack.children, "SupportedOperatingSystems");
    if (operating_systems == nullptr ||
        !dell_os_attribute(os_code, machine.architecture, operating_systems->children)) {
      return;
    }
    std::optional<std::string> address = dell_package_address(pack, *base_url);
    // Duplicates are dropped before the limit is tested, so a repeated address does not trip it
    // when the list is full. The first pack with an address supplies the offer.
    if (!address || has_offer_for(offers, *address)) return;
    if (offers.size() >= kMaxCatalogOffers) {
      too_many = true;
      return;
    }

    model::VendorOffer offer;
    // The id is derived here because the address is moved into the offer a few lines down.
    offer.id = provider_offer_id(kDellVendor, *address);
    offer.vendor = kDellVendor;
    offer.title = *model + std::string(kPackTitleSuffix);
    offer.version = optional_catalog_text(attribute_or_empty(pack, "dellVersion"));
    offer.release_date = optional_catalog_text(attribute_or_empty(pack, "dateTime"));
    offer.metadata_url = hosts::kDellCatalogUrl;
    offer.package_url = std::move(*address);
    if (const OemXmlNode* cryptography = find_record_by_name(pack.children, "Cryptography")) {
      if (const OemXmlNode* hash = dell_hash_attribute(cryptography->children)) {
        offer.metadata_sha256 = normalize_catalog_sha256(hash->text);
      }
    }
    offer.size_bytes = catalog_pack_size(attribute_or_empty(pack, "size"));
    // A size that cannot be used costs the offer its size, not its place: zero and values over the
    // limit are cleared, while a size equal to the limit stays.
    if (offer.size_bytes && (*offer.size_bytes == 0 || *offer.size_bytes > kMaxPackSizeBytes)) {
      offer.size_bytes.reset();
    }
    offer.format = format;
    offer.applicability = "Exact Dell model; " + std::string(os_code) +
                          " x64. OS feature-release and individual hardware applicability have not been checked.";
    offer.trust = pack_trust::kHttpsMetadataOnly;
    offer.can_download = false;
    offer.note = kDellNote;
    offers.push_back(std::move(offer));
  };
  // Faults are reported in a fixed order: unreadable XML, then the root, then the base address,
  // then the pack count.
  auto root = read_oem_xml(xml, kDellOemXmlTextLimit, take_pack);
  if (!root) return fail(root.error());
  if (!dell_schema_holds(*root)) return fail(kDellSchemaText);
  // The address is empty here if it did not parse or if no pack reached the callback. Parsing it
  // again tells the two apart: a catalog without packs but with a good address gives an empty
  // list, not an error.
  if (!base_url) {
    auto parsed = formats::parse_absolute_url("https://" + *root->attribute("baseLocation") + "/");
    if (!parsed) return fail(kDellBaseUrlText);
  }
  if (too_many) return fail(kDellTooManyText);
  return offers;
}

}  // namespace quillet::vendors::oem
