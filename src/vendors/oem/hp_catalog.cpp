/*
 * Finds the driver packs for one HP client PC by joining three lists of a single catalog tree. The
 * expected Windows name gives an operating-system identity; that identity, with the PC's model or
 * platform ID, selects SoftPaq identities; an index of the SoftPaqs then turns these into offers.
 * The index holds pointers into the parsed tree, so the tree must stay alive until the last offer
 * is built. A malformed or contradictory field fails the whole catalog once it is read, while an
 * unlisted Windows release or a pack of another category only leaves offers out.
 */
#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "formats/url.h"
#include "vendors/oem/catalog_common.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_hosts.h"
#include "vendors/oem/oem_machine.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kNotHpText = "The HP adapter only accepts HP client systems.";
constexpr std::string_view kHpEditionText =
    "HP IoT and LTSC/LTSB editions require separate applicability data and are not inferred from the Windows build.";
constexpr std::string_view kHpRootText = "The HP catalog root is not supported.";
constexpr std::string_view kHpSchemaText = "The HP catalog schema is not supported.";
constexpr std::string_view kHpAmbiguousOsText = "The HP catalog has ambiguous operating-system definitions.";
constexpr std::string_view kHpOsIdentityText = "The HP operating-system identity is invalid.";
constexpr std::string_view kHpRepeatedSoftPaqText = "The HP catalog repeats a SoftPaq identity.";
constexpr std::string_view kHpUnknownSoftPaqText = "The HP model references an unknown SoftPaq.";
constexpr std::string_view kHpUrlIdentityText = "The HP package URL does not match its SoftPaq identity.";
constexpr std::string_view kHpTooManyText = "The HP catalog returned too many candidate packs.";
constexpr std::string_view kHpSizeText = "The HP package size is invalid.";
constexpr std::string_view kHpContentText = "The HP bundle content declaration is invalid.";
constexpr std::string_view kHpNameText = "The HP package name is invalid.";

constexpr std::string_view kHpSchemaVersion = "1.0.0.0";
constexpr std::string_view kHpBitness = "64-bit";
constexpr std::string_view kHpDriverPackCategory = "Manageability - Driver Pack";
constexpr std::string_view kHpPackFormat = "exe";
constexpr std::size_t kMaxHpFieldBytes = 4'096;
constexpr std::size_t kHpPlatformIdDigits = 4;

constexpr std::string_view kModelMatchKind = "system model";
constexpr std::string_view kPlatformMatchKind = "platform ID with a single matching driver pack";

constexpr std::string_view kPlainBundleNote = "Deployment driver bundle reference.";
constexpr std::string_view kHsaBundleNote =
    "Deployment bundle includes drivers and UWP/HSA hardware-control applications.";
constexpr std::string_view kRevisionNote =
    " A pack revision is not an individual driver version. This does not show whether installed drivers are obsolete; "
    "execution and extraction are disabled.";
constexpr std::string_view kMissingFactsNote =
    " In-app download is unavailable because SHA-256 or package size is missing.";
constexpr std::string_view kOverLimitNote = " This bundle exceeds the app's 3 GiB per-package download limit.";

// Builds the exact text that the catalog's OS names are compared with. Generation win11 and
// release 23H2, for example, give "Windows 11 64-bit, 23H2".
std::string expected_os_name(const WindowsRelease& release) {
  return std::string("Windows ") + (release.generation == "win11" ? "11" : "10") + " 64-bit, " +
         std::string(release.release);
}

// Looks for the words anywhere in the name and in any ASCII case, so "Windows 10 Enterprise LTSC"
// is caught as well as a lower-case spelling.
bool contains_edition_word(std::string_view os) {
  const std::string lower = base::ascii_lower(os);
  return lower.find("iot") != std::string::npos || lower.find("ltsc") != std::string::npos ||
         lower.find("ltsb") != std::string::npos;
}

// The OS identity of the expected name and 64-bit; nothing when none fits.
Result<std::optional<std::string>> hp_os_identity(const OemXmlNode& catalog, std::string_view expected_name) {
  auto os_list = hp_unique_child(catalog, "OSList");
  if (!os_list) return fail(os_list.error());
  std::optional<std::string> identity;
  for (const OemXmlNode& os : (*os_list)->children) {
    if (os.name != "OS") continue;
    auto name = hp_field_text(os, "Name");
    if (!name) return fail(name.error());
    // Bitness and OSId are read only after the name fits, so a bad value in another release's
    // entry does not fail the catalog. Name itself must be readable in each OS entry reached.
    if (*name != expected_name) continue;
    auto bitness = hp_field_text(os, "Bitness");
    if (!bitness) return fail(bitness.error());
    if (*bitness != kHpBitness) continue;
    auto id = hp_field_text(os, "OSId");
    if (!id) return fail(id.error());
    // A second fitting entry is an error even if it carries the same OSId, since the rest of the
    // lookup relies on a single definition.
    if (identity) return fail(kHpAmbiguousOsText);
    identity = std::move(*id);
  }
  // The empty test is needed on its own, because all_of is true for an empty string.
  if (identity && (identity->empty() || !std::ranges::all_of(*identity, [](char c) { return c >= '0' && c <= '9'; }))) {
    return fail(kHpOsIdentityText);
  }
  return identity;
}

// Maps each SoftPaq's trimmed Id to its node. The pointers refer to the catalog's own children, so
// the catalog must outlive the map and must not be changed meanwhile.
Result<std::unordered_map<std::string, const OemXmlNode*>> hp_softpaq_index(const OemXmlNode& catalog) {
  auto list = hp_unique_child(catalog, "SoftPaqList");
  if (!list) return fail(list.error());
  std::unordered_map<std::string, const OemXmlNode*> index;
  for (const OemXmlNode& softpaq : (*list)->children) {
    if (softpaq.name != "SoftPaq") continue;
    auto id = hp_field_text(softpaq, "Id");
    if (!id) return fail(id.error());
    // A repeated Id fails the read, because emplace would otherwise silently keep the first node
    // and ignore the second.
    if (!index.emplace(std::move(*id), &softpaq).second) return fail(kHpRepeatedSoftPaqText);
  }
  return index;
}

// Whether every piece of the list is a platform ID and one of them is the PC's.
bool system_ids_include(std::string_view list, std::string_view platform_id) {
  bool found = false;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view piece = base::trim_white_space(list.substr(0, comma));
    // One bad piece rejects the whole list, even after the PC's ID was found. With 83b3 as the
    // PC's ID, "83B2, 83B3" is a match, but "83B3," is not, because the piece after the last comma
    // is empty.
    if (!is_hp_platform_id(piece)) return false;
    if (base::equal_ignore_ascii_case(piece, platform_id)) found = true;
    if (comma == std::string_view::npos) return found;
    list.remove_prefix(comma + 1);
  }
}

// The chosen SoftPaq identities, in catalog order and without repeats, with the wording that says
// how they were matched. The wording is a view of one of the two match-kind constants, so it needs
// no owner here.
struct Selection {
  std::vector<std::string> identities{};
  std::string_view match_kind{};
};

// Collects two candidate lists in one pass: entries with the PC's model name, and entries that
// only share its platform ID. The second list counts only if the model name appears nowhere in the
// catalog's list and exactly one SoftPaq remains.
Result<Selection> hp_select_softpaqs(const OemXmlNode& catalog, const model::Machine& machine, std::string_view model,
                                     std::string_view expected_name, std::string_view os_identity) {
  auto list = hp_unique_child(catalog, "ProductOSDriverPackList");
  if (!list) return fail(list.error());
  const std::optional<std::string> platform_id = hp_platform_id(machine);
  bool model_name_match = false;
  std::vector<std::string> model_list;
  std::vector<std::string> platform_set;
  for (const OemXmlNode& entry : (*list)->children) {
    if (entry.name != "ProductOSDriverPack") continue;
    auto system_name = hp_field_text(entry, "SystemName");
    if (!system_name) return fail(system_name.error());
    const bool by_model = base::equal_ignore_ascii_case(*system_name, model);
    // Recorded before the OS checks on purpose of the fallback rule: a model listed just for
    // another Windows release still counts as named, so the result is then empty and not a
    // platform match.
    model_name_match = model_name_match || by_model;
    // Without a platform ID the name is the sole way to match, so entries with other names are
    // skipped before their remaining fields are read.
    if (!by_model && !platform_id) continue;
    auto os_name = hp_field_text(entry, "OSName");
    if (!os_name) return fail(os_name.error());
    if (*os_name != expected_name) continue;
    auto os_id = hp_field_text(entry, "OSId");
    if (!os_id) return fail(os_id.error());
    if (*os_id != os_identity) continue;
    auto architecture = hp_field_text(entry, "Architecture");
    if (!architecture) return fail(architecture.error());
    if (*architecture != kHpBitness) continue;
    // A known platform ID must be listed even when the model name fits. If the PC has none, the
    // name and OS checks are enough.
    if (platform_id) {
      auto system_ids = hp_field_text(entry, "SystemId");
      if (!system_ids) return fail(system_ids.error());
      if (!system_ids_include(*system_ids, *platform_id)) continue;
    }
    auto softpaq_id = hp_field_text(entry, "SoftPaqId");
    if (!softpaq_id) return fail(softpaq_id.error());
    std::vector<std::string>& into = by_model ? model_list : platform_set;
    // Repeats are dropped so that the size test below counts distinct SoftPaqs: three entries that
    // name the same one still make a single candidate.
    if (std::ranges::find(into, *softpaq_id) == into.end()) into.push_back(std::move(*softpaq_id));
  }
  if (!model_name_match && platform_set.size() == 1) return Selection{std::move(platform_set), kPlatformMatchKind};
  // When no name matched and the platform ID left none or several candidates, model_list is empty,
  // so an unclear platform match gives no offers.
  return Selection{std::move(model_list), model_name_match ? kModelMatchKind : kPlatformMatchKind};
}

// One offer of a selected SoftPaq; nothing when the SoftPaq is no driver pack or lies elsewhere.
Result<std::optional<model::VendorOffer>> hp_offer(const OemXmlNode& softpaq, std::string_view identity,
                                                   std::size_t offers_so_far, std::string_view match_kind,
                                                   std::string_view expected_name) {
  auto category = hp_field_text(softpaq, "Category");
  if (!category) return fail(category.error());
  // An empty optional tells the caller to skip this SoftPaq and go on; a failure from this
  // function ends the whole read.
  if (*category != kHpDriverPackCategory) return std::optional<model::VendorOffer>();
  auto url = hp_field_text(softpaq, "Url");
  if (!url) return fail(url.error());
  auto address = check_oem_package_url(kHpVendor, *url);
  if (!address) return std::optional<model::VendorOffer>();
  auto parsed = formats::parse_absolute_url(address->text);
  const std::optional<std::string> file_name =
      parsed ? hp_softpaq_path_name(url_path(*parsed)) : std::optional<std::string>();
  // The name taken from the address path must equal the Id under which the SoftPaq was selected,
  // so an entry cannot point to another package.
  if (!file_name || *file_name != identity) return fail(kHpUrlIdentityText);
  // Tested after the skipping cases, so SoftPaqs that give no offer do not use up the limit.
  if (offers_so_far >= kMaxCatalogOffers) return fail(kHpTooManyText);

  auto size_text = hp_field_text(softpaq, "Size");
  if (!size_text) return fail(size_text.error());
  const std::optional<std::uint64_t> size = catalog_pack_size(*size_text);
  // Size must be a number here, or the read fails. Zero passes and is treated further down as an
  // unknown size.
  if (!size) return fail(kHpSizeText);
  std::optional<std::string> digest;
  // SHA256 is optional, but hp_field_text fails on a missing field, so its presence is tested
  // first. A repeated or malformed field is still an error.
  if (find_record_by_name(softpaq.children, "SHA256") != nullptr) {
    auto declared = hp_field_text(softpaq, "SHA256");
    if (!declared) return fail(declared.error());
    digest = normalize_catalog_sha256(*declared);
  }
  auto hsa = hp_field_text(softpaq, "HSACompliant");
  if (!hsa) return fail(hsa.error());
  std::string note;
  // Only the exact lower-case words are accepted; another spelling or an empty value fails the
  // catalog.
  if (*hsa == "false") {
    note = kPlainBundleNote;
  } else if (*hsa == "true") {
    note = kHsaBundleNote;
  } else {
    return fail(kHpContentText);
  }
  note += kRevisionNote;
  // This note and the next can both be added, when the digest is missing and the size is over the
  // limit.
  if (*size == 0 || !digest) note += kMissingFactsNote;
  if (*size > kMaxPackSizeBytes) note += kOverLimitNote;

  auto name = hp_field_text(softpaq, "Name");
  if (!name) return fail(name.error());
  std::optional<std::string> title = optional_catalog_text(*name);
  // The title is required. Version and DateReleased may turn out to have no usable text, but their
  // elements must still be present.
  if (!title) return fail(kHpNameText);
  auto version = hp_field_text(softpaq, "Version");
  if (!version) return fail(version.error());
  auto released = hp_field_text(softpaq, "DateReleased");
  if (!released) return fail(released.error());

  model::VendorOffer offer;
  // Derived before the address text is moved into package_url below.
  offer.id = provider_offer_id(kHpVendor, address->text);
  offer.vendor = kHpVendor;
  offer.title = std::move(*title);
  offer.version = optional_catalog_text(*version);
  offer.release_date = optional_catalog_text(*released);
  offer.metadata_url = hosts::kHpCatalogUrl;
  offer.package_url = std::move(address->text);
  offer.metadata_sha256 = std::move(digest);
  // Zero is left out as unknown. A size over the limit is kept, in step with the note added for it
  // above.
  if (*size > 0) offer.size_bytes = *size;
  offer.format = kHpPackFormat;
  offer.applicability = "Exact HP " + std::string(match_kind) + "; " + std::string(expected_name) +
                        "; x64. Individual hardware applicability has not been checked.";
  offer.trust = pack_trust::kHttpsMetadataOnly;
  offer.can_download = false;
  offer.note = std::move(note);
  return std::optional<model::VendorOffer>(std::move(offer));
}

}  // namespace

// Insists on exactly one child of this name, so that no caller has to choose between two. The
// pointer leads into the parent's children and lasts no longer than they do.
Result<const OemXmlNode*> hp_unique_child(const OemXmlNode& parent, std::string_view name) {
  const OemXmlNode* found = nullptr;
  for (const OemXmlNode& child : parent.children) {
    if (child.name != name) continue;
    if (found != nullptr) return fail("The HP catalog repeats " + std::string(name) + ".");
    found = &child;
  }
  if (found == nullptr) return fail("The HP catalog is missing " + std::string(name) + ".");
  return found;
}

// Returns a trimmed copy of a text-only field. Nested elements, control characters and more than
// 4,096 bytes after trimming are errors; empty text is not, so callers that need a value must test
// for it.
Result<std::string> hp_field_text(const OemXmlNode& parent, std::string_view name) {
  auto field = hp_unique_child(parent, name);
  if (!field) return fail(field.error());
  const std::string_view value = base::trim_white_space((*field)->text);
  if (!(*field)->children.empty() || value.size() > kMaxHpFieldBytes || base::has_control_character(value)) {
    return fail("The HP catalog has an invalid " + std::string(name) + " field.");
  }
  return std::string(value);
}

// Accepts four hex digits except 0000 and FFFF. The same test is applied to the PC's own ID and to
// the catalog's lists, so one of these two values in a list disqualifies that list.
bool is_hp_platform_id(std::string_view text) {
  return base::is_hex_any_case(text, kHpPlatformIdDigits) && text != "0000" &&
         !base::equal_ignore_ascii_case(text, "FFFF");
}

// The board's product counts as a platform ID only if the board's maker is one of three HP
// spellings. The ID keeps its own letter case, so comparisons with it must ignore case.
std::optional<std::string> hp_platform_id(const model::Machine& machine) {
  if (!machine.baseboard_product || !machine.baseboard_manufacturer) return std::nullopt;
  const std::string_view product = base::trim_white_space(*machine.baseboard_product);
  const std::string_view maker = base::trim_white_space(*machine.baseboard_manufacturer);
  if (!is_hp_platform_id(product)) return std::nullopt;
  if (!base::equal_ignore_ascii_case(maker, "hp") && !base::equal_ignore_ascii_case(maker, "hewlett-packard") &&
      !base::equal_ignore_ascii_case(maker, "hp inc.")) {
    return std::nullopt;
  }
  return std::string(product);
}

Result<std::vector<model::VendorOffer>> read_hp_driver_pack_catalog(std::string_view xml,
                                                                    const model::Machine& machine) {
  if (!is_vendor_manufacturer(machine.manufacturer, kHpVendor)) return fail(kNotHpText);
  auto model = check_oem_discovery_machine(machine);
  if (!model) return fail(model.error());
  if (contains_edition_word(machine.os)) return fail(kHpEditionText);
  const std::string expected_name = expected_os_name(*windows_release(machine.build));

  auto root = read_oem_xml(xml, kHpOemXmlTextLimit);
  if (!root) return fail(root.error());
  if (root->name != "NewDataSet") return fail(kHpRootText);
  auto catalog = hp_unique_child(*root, "HPClientDriverPackCatalog");
  if (!catalog) return fail(catalog.error());
  const std::string* schema = (*catalog)->attribute("SchemaVersion");
  if (schema == nullptr || *schema != kHpSchemaVersion) return fail(kHpSchemaText);

  auto os_identity = hp_os_identity(**catalog, expected_name);
  if (!os_identity) return fail(os_identity.error());
  // No entry for this Windows release is an ordinary outcome: the list is empty and the read
  // succeeds.
  if (!*os_identity) return std::vector<model::VendorOffer>{};
  auto index = hp_softpaq_index(**catalog);
  if (!index) return fail(index.error());
  auto selection = hp_select_softpaqs(**catalog, machine, *model, expected_name, **os_identity);
  if (!selection) return fail(selection.error());

  std::vector<model::VendorOffer> offers;
  for (const std::string& identity : selection->identities) {
    const auto softpaq = index->find(identity);
    // Only selected identities are looked up, so a dangling reference in another model's entry
    // goes unnoticed.
    if (softpaq == index->end()) return fail(kHpUnknownSoftPaqText);
    auto offer = hp_offer(*softpaq->second, identity, offers.size(), selection->match_kind, expected_name);
    if (!offer) return fail(offer.error());
    // The outer result carries errors and the inner optional carries skips, hence the second test.
    if (*offer) offers.push_back(std::move(**offer));
  }
  return offers;
}

}  // namespace quillet::vendors::oem
