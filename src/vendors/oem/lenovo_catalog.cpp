/*
 * Turns Lenovo's model list into offers for one Lenovo PC. A model entry fits by its name or by a
 * four-character machine type taken from the PC's model text, and its SCCM children are then
 * narrowed to the PC's Windows generation and release. Children with an unaccepted or already
 * offered address are passed over, whereas a wrong root or too many offers fails the read.
 */
#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/white_space.h"
#include "vendors/oem/catalog_common.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_hosts.h"
#include "vendors/oem/oem_machine.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kNotLenovoText = "The Lenovo adapter only accepts Lenovo systems.";
constexpr std::string_view kLenovoSchemaText = "The Lenovo catalog schema is not supported.";
constexpr std::string_view kLenovoTooManyText = "The Lenovo catalog returned too many candidate packs.";
constexpr std::string_view kLenovoNote =
    "Deployment bundle reference. This does not establish that any installed driver is outdated. XML and package "
    "publisher signatures have not been validated by this adapter; execution is disabled.";
constexpr std::string_view kLenovoSchemaVersion = "1.0";
constexpr std::string_view kLenovoPackFormat = "exe";

constexpr std::size_t kMachineTypeLength = 4;
constexpr std::size_t kMinMachineTypeModelLength = 4;
constexpr std::size_t kMaxMachineTypeModelLength = 16;
constexpr std::size_t kGenerationLength = 5;
constexpr std::size_t kReleaseCodeLength = 4;

// Compares plain ASCII ranges, so the answer does not depend on the locale as that of std::isalnum
// does.
bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name is tried first. The machine type is the second way in and is open only when the PC's
// model text gave one.
bool model_matches(const OemXmlNode& entry, std::string_view model, const std::optional<std::string>& machine_type) {
  const std::string* name = entry.attribute("name");
  if (name != nullptr && base::equal_ignore_ascii_case(*name, model)) return true;
  if (!machine_type) return false;
  const OemXmlNode* types = find_record_by_name(entry.children, "Types");
  return types != nullptr && lenovo_type_matches(*machine_type, types->children);
}

// Both attributes must fit on the same element. They are not trimmed, so a value with a space
// around it fails the length test.
bool release_matches(const OemXmlNode& sccm, const WindowsRelease& release) {
  const std::string* os = sccm.attribute("os");
  const std::string* version = sccm.attribute("version");
  return os != nullptr && os->size() == kGenerationLength && base::equal_ignore_ascii_case(*os, release.generation) &&
         version != nullptr && version->size() == kReleaseCodeLength &&
         base::equal_ignore_ascii_case(*version, release.release);
}

}  // namespace

// Takes the first four characters of a model text of 4 to 16 ASCII letters and digits.
// "21HMCTO1WW" has ten and gives "21HM"; "ThinkPad X1" contains a space and gives nothing.
std::optional<std::string> lenovo_machine_type(std::string_view model) {
  const std::string_view trimmed = base::trim_white_space(model);
  if (trimmed.size() < kMinMachineTypeModelLength || trimmed.size() > kMaxMachineTypeModelLength) return std::nullopt;
  if (!std::ranges::all_of(trimmed, is_ascii_alphanumeric)) return std::nullopt;
  return std::string(trimmed.substr(0, kMachineTypeLength));
}

// Compares whole four-character types, ignoring ASCII case. Unlike the SCCM attributes, the
// element's text is trimmed first.
bool lenovo_type_matches(std::string_view machine_type, const std::vector<OemXmlNode>& types) {
  for (const OemXmlNode& type : types) {
    if (type.name != "Type") continue;
    const std::string_view text = base::trim_white_space(type.text);
    if (text.size() == kMachineTypeLength && base::equal_ignore_ascii_case(text, machine_type)) return true;
  }
  return false;
}

Result<std::vector<model::VendorOffer>> read_lenovo_catalog(std::string_view xml, const model::Machine& machine) {
  if (!is_vendor_manufacturer(machine.manufacturer, kLenovoVendor)) return fail(kNotLenovoText);
  auto model = check_oem_discovery_machine(machine);
  if (!model) return fail(model.error());
  const WindowsRelease release = *windows_release(machine.build);
  const std::optional<std::string> machine_type = lenovo_machine_type(*model);

  auto root = read_oem_xml(xml, kLenovoOemXmlTextLimit);
  if (!root) return fail(root.error());
  const std::string* version = root->attribute("version");
  if (root->name != "ModelList" || version == nullptr || *version != kLenovoSchemaVersion) {
    return fail(kLenovoSchemaText);
  }

  // Built once, since it depends on the PC alone and is the same for each offer.
  const std::string applicability = "Exact Lenovo model/machine type; " + std::string(release.generation) + " " +
                                    std::string(release.release) +
                                    ". Individual hardware applicability has not been checked.";
  std::vector<model::VendorOffer> offers;
  for (const OemXmlNode& entry : root->children) {
    if (entry.name != "Model" || !model_matches(entry, *model, machine_type)) continue;
    for (const OemXmlNode& sccm : entry.children) {
      if (sccm.name != "SCCM" || !release_matches(sccm, release)) continue;
      auto address = check_oem_package_url(kLenovoVendor, base::trim_white_space(sccm.text));
      // Two entries can lead to the same package; the first one met supplies the title and date.
      // Testing this before the limit keeps repeats from counting against it.
      if (!address || has_offer_for(offers, address->text)) continue;
      // Fails at once and drops the offers gathered so far, so a caller does not mistake a cut-off
      // list for a complete one.
      if (offers.size() >= kMaxCatalogOffers) return fail(kLenovoTooManyText);
      const std::string* name = entry.attribute("name");
      // The title comes from the catalog entry, not from the PC, because after a machine type
      // match the two names can differ. An entry without a usable name gives no offer.
      std::optional<std::string> title = name == nullptr ? std::nullopt : optional_catalog_text(*name);
      if (!title) continue;

      model::VendorOffer offer;
      // The id needs the address text, which is moved away a few lines below.
      offer.id = provider_offer_id(kLenovoVendor, address->text);
      offer.vendor = kLenovoVendor;
      offer.title = *title + std::string(kPackTitleSuffix);
      if (const std::string* date = sccm.attribute("date")) offer.release_date = optional_catalog_text(*date);
      offer.metadata_url = hosts::kLenovoCatalogUrl;
      offer.package_url = std::move(address->text);
      // The attribute is called crc, but its text goes through the SHA-256 normalizer and is kept
      // as the package digest. No size is read from this catalog.
      if (const std::string* crc = sccm.attribute("crc")) offer.metadata_sha256 = normalize_catalog_sha256(*crc);
      offer.format = kLenovoPackFormat;
      offer.applicability = applicability;
      offer.trust = pack_trust::kHttpsMetadataOnly;
      offer.can_download = false;
      offer.note = kLenovoNote;
      offers.push_back(std::move(offer));
    }
  }
  return offers;
}

}  // namespace quillet::vendors::oem
