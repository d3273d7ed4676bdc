/*
 * Checks each identified AMD graphics product against AMD's current pages and turns the result
 * into offers, updates and one status row. For a product, the support page yields the package, the
 * package's release notes yield the Store versions of its branches, and those versions are weighed
 * against the installed driver. A product that passes gets a download-only offer, from which the
 * listed update is derived. Products are checked one after another with a shared page cache, and a
 * failure in one is kept as text while the others go on. The scan source at the end repackages the
 * result for the merged report.
 */
#include "vendors/amd/amd_graphics.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/record.h"
#include "json/writer.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/amd/amd_pages.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kOfferedMessage =
    "The official recommended AMD graphics package is newer than the installed AMD driver on every published "
    "branch, or replaces a missing AMD driver. Download review is available; exact INF comparison and installation "
    "remain unavailable.";
constexpr std::string_view kNotOfferedMessage =
    "The official recommended AMD graphics package was checked, but every branch could not be proven newer than the "
    "installed driver. No exact INF target or up-to-date status is inferred.";
constexpr std::string_view kOsMatchText =
    "The official product's Windows 11 x64 section and current release notes confirm Windows 11 support. Individual "
    "INF applicability is not certified.";
constexpr std::string_view kDownloadCaveat =
    "This review downloads the complete AMD graphics package and verifies its publisher. Use Verify in Downloads to "
    "check supported display INF compatibility. Automatic installation is not available.";
constexpr std::string_view kChannelCaveat =
    "Only the WHQL Recommended channel is selected; optional releases are separate. AMD recommends OEM drivers for "
    "system-specific features.";

// The separator goes in only once there is output, so "a" and "b" with ", " give "a, b" and a
// single text stays bare.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// This output is hashed into the offer id, so renaming a key, reordering the fields or changing
// the order of the stores changes the id of an otherwise identical offer.
void write_package(json::Writer& writer, const AmdGraphicsPackage& package, const std::vector<std::string>& stores) {
  writer.begin_object();
  writer.key("packageRevision");
  writer.string(package.package_revision);
  writer.key("packageUrl");
  writer.string(package.package_url);
  writer.key("releaseNotesUrl");
  writer.string(package.release_notes_url);
  writer.key("licenseUrl");
  writer.string(package.license_url);
  writer.key("releaseDate");
  writer.string(package.release_date);
  writer.key("sizeDisplay");
  writer.string(package.size_display);
  writer.key("candidateStoreVersions");
  writer.begin_array();
  for (const std::string& store : stores) writer.string(store);
  writer.end_array();
  writer.end_object();
}

// The identifier changes with the package, its branches, the machine and the device record.
std::string offer_identifier(const model::Inventory& inventory, const AmdGraphicsProduct& product,
                             const AmdGraphicsPackage& package, const std::vector<std::string>& stores) {
  // The hashed text is a JSON array of package, machine and device; the brackets and commas are
  // added by hand because the writer produces only the first element. No timestamp goes in, so
  // checking again with the same package, branches, machine and device gives the same id, and a
  // later step can find the offer by it.
  std::string document = "[";
  json::Writer writer(document);
  write_package(writer, package, stores);
  document += ',';
  document += json::write(inventory.machine);
  document += ',';
  document += json::write(product.device);
  document += ']';
  return std::string(kAmdGraphicsOfferPrefix) + base::sha256_hex(document);
}

// The wording follows the evidence: a Radeon card is tied to the package by its PCI device id,
// other products by their CPU family together with the paired Radeon model.
std::string hardware_match(const AmdGraphicsProduct& product) {
  if (product.radeon) {
    const RadeonProduct& row = *product.radeon;
    return "PCI device 1002:" + std::string(row.pci_device) + " (" + std::string(row.listing) +
           ") is read from AMD's own " + std::string(row.name) +
           " product page, which links this recommended package, and the release notes list the Radeon RX " +
           std::string(row.model) + " series. Its exact INF branch remains unconfirmed.";
  }
  return "AMD's exact " + std::string(product.product_name) +
         " product listing and the detected desktop CPU family plus its paired Radeon model identify this "
         "recommended package. Its exact INF branch remains unconfirmed.";
}

model::VendorUpdateOffer build_offer(const model::Inventory& inventory, const AmdGraphicsProduct& product,
                                     const AmdGraphicsPackage& package, const std::vector<std::string>& stores,
                                     std::string_view status, std::uint64_t now) {
  const std::string& revision = package.package_revision;
  // The revision names the package and not a driver, so the note keeps the two apart. The second
  // wording claims that all branches are newer, which holds because version_status returns kNewer
  // only after testing every store.
  const std::string status_note =
      status == model::version_status::kMissing
          ? "No AMD driver is installed for this card. Package revision " + revision +
                " is not an INF version; the exact per-device target version is unknown."
          : "Package revision " + revision + " is not an INF version. All published graphics Store versions (" +
                joined(stores, ", ") +
                ") are newer than the installed AMD driver. The exact per-device target version is unknown.";
  // The id is computed from the same package and stores that fill the other fields. can_download
  // with can_install false is the combination that select_amd_graphics_download later insists on.
  return model::VendorUpdateOffer{.id = offer_identifier(inventory, product, package, stores),
                                  .vendor = "AMD",
                                  .device_ids = {product.device.id},
                                  .device_names = {product.device.name},
                                  .title = std::string(kAdrenalinName) + " " + revision + " (WHQL Recommended)",
                                  .installed_version = product.device.driver_version,
                                  .installed_display_version = std::nullopt,
                                  .available_version = revision,
                                  .version_status = std::string(status),
                                  .channel = std::string(kRadeonRecommendedChannel),
                                  .release_date = package.release_date,
                                  .metadata_url = amd_support_page_url(product.product_name),
                                  .package_url = package.package_url,
                                  .license_url = package.license_url,
                                  .size_display = package.size_display,
                                  .hardware_match = hardware_match(product),
                                  .os_match = std::string(kOsMatchText),
                                  .can_download = true,
                                  .can_install = false,
                                  .caveats = {std::string(kDownloadCaveat), status_note, std::string(kChannelCaveat)},
                                  .checked_at = now};
}

// "newer", "missing", or nothing when the package is not proven newer.
std::optional<std::string_view> version_status(const AmdGraphicsProduct& product,
                                               const std::vector<std::string>& stores) {
  // Tested before any version, so a Radeon card running on another provider's driver counts as
  // missing AMD's driver even when that driver has a version. Products without a Radeon row skip
  // this and must pass the comparison below.
  if (product.radeon && !has_amd_provider(product.device)) return model::version_status::kMissing;
  if (!product.device.driver_version) return std::nullopt;
  const auto installed = parse_amd_version(*product.device.driver_version);
  if (!installed) return std::nullopt;
  const bool all_newer = std::ranges::all_of(stores, [&](const std::string& store) {
    const auto published = parse_amd_version(store);
    return published && *published > *installed;
  });
  if (!all_newer) return std::nullopt;
  return model::version_status::kNewer;
}

// An outcome without an offer is still a completed check: the package was read but not proven
// newer. Failures travel as the Result's error instead.
struct ProductOutcome {
  AmdGraphicsPackage package{};
  std::optional<model::VendorUpdateOffer> offer{};
};

Result<ProductOutcome> check_product(const model::Inventory& inventory, const AmdGraphicsProduct& product,
                                     AmdGraphicsPageCache& cache, const AmdGraphicsServices& services) {
  // The steps depend on each other: the release notes address comes from the product page, and the
  // notes are read against the package found there. The first failure ends this product's check
  // with its own text.
  auto page = fetch_amd_graphics_page_cached(cache, amd_support_page_url(product.product_name), services.network,
                                             services.cancel);
  if (!page) return fail(page.error());
  auto package = read_amd_graphics_product_page(*page, product.product_name);
  if (!package) return fail(package.error());
  auto notes = fetch_amd_graphics_page_cached(cache, package->release_notes_url, services.network, services.cancel);
  if (!notes) return fail(notes.error());
  auto stores = read_amd_graphics_release_notes(*notes, *package, product);
  if (!stores) return fail(stores.error());
  ProductOutcome outcome{.package = *package};
  if (const auto status = version_status(product, *stores)) {
    outcome.offer = build_offer(inventory, product, *package, *stores, *status, services.clock.now_unix_seconds());
  }
  return outcome;
}

}  // namespace

model::Update amd_graphics_update(const model::VendorUpdateOffer& offer) {
  // The version stays empty because the package revision is not an INF version, and the size is 0
  // because the offer carries its size only as display text. can_install is fixed to false here,
  // whatever the offer says.
  return model::Update{.id = offer.id,
                       .title = offer.title,
                       .provider = offer.vendor,
                       .version = std::nullopt,
                       .size_bytes = 0,
                       .device_ids = offer.device_ids,
                       .hardware_id = std::nullopt,
                       .driver_class = "Display",
                       .source = std::string(kAmdGraphicsSourceId),
                       .can_download = offer.can_download,
                       .can_install = false,
                       .ignored = false,
                       .package_sha256 = std::nullopt,
                       .note = joined(offer.caveats, " ")};
}

AmdGraphicsCheck read_amd_graphics_page(const model::Inventory& inventory, const AmdGraphicsServices& services) {
  AmdGraphicsCheck check;
  const std::uint64_t now = services.clock.now_unix_seconds();
  model::SourceStatus status{.id = std::string(kAmdGraphicsSourceId),
                             .name = std::string(kAmdGraphicsSourceName),
                             .status = std::string(model::source_status::kNotApplicable),
                             .message = std::string(kAmdGraphicsNotApplicableText),
                             .checked_at = now};
  const std::vector<AmdGraphicsProduct> products = identify_amd_graphics_products(inventory);
  // Without a matching product the row keeps its not-applicable status and no page is fetched.
  if (products.empty()) {
    check.statuses.push_back(std::move(status));
    return check;
  }
  // Lives for this one check, so products can share pages within a scan while the next scan starts
  // with an empty cache.
  AmdGraphicsPageCache cache;
  std::vector<std::string> failures;
  for (const AmdGraphicsProduct& product : products) {
    auto outcome = check_product(inventory, product, cache, services);
    if (!outcome) {
      failures.push_back(outcome.error().text);
      continue;
    }
    if (outcome->offer) {
      // The update is built from the offer before the next line moves it away. Both lists grow
      // together, so the same index refers to the same offer in each.
      check.updates.push_back(amd_graphics_update(*outcome->offer));
      check.offers.push_back(std::move(*outcome->offer));
    }
    // Set even when no offer was made, because a package that was read still counts as identified.
    check.package = std::move(outcome->package);
  }
  // products is not empty here, so equal counts mean at least one failure and front() is valid.
  // With two products and one failure the row is partial and the failure text follows the main
  // message; a run without failures is partial as well, since the exact INF target stays unknown.
  // Only the first failure is shown.
  if (failures.size() == products.size()) {
    status.status = std::string(model::source_status::kUnavailable);
    status.message = failures.front();
  } else {
    status.status = std::string(model::source_status::kPartial);
    status.message = std::string(check.offers.empty() ? kNotOfferedMessage : kOfferedMessage);
    if (!failures.empty()) status.message += " " + failures.front();
  }
  // Read again because the page fetches take time; the row then carries the time at which the
  // check ended.
  status.checked_at = services.clock.now_unix_seconds();
  check.statuses.push_back(std::move(status));
  return check;
}

sources::SourceAnswer AmdGraphicsScanSource::check(const model::Inventory& inventory,
                                                   const sources::SourceCheckContext& context) {
  const AmdGraphicsServices services{.network = network_, .clock = context.clock, .cancel = &context.cancel.flag()};
  AmdGraphicsCheck check = read_amd_graphics_page(inventory, services);
  sources::SourceAnswer answer;
  answer.offers = std::move(check.updates);
  answer.rows = std::move(check.statuses);
  answer.version_checks = std::move(check.offers);
  // Only a package makes this true, so when every product failed the answer carries its status row
  // but identifies nothing.
  answer.package_identified = check.package.has_value();
  // Lists every identified product's device, including those whose pages could not be read or that
  // got no offer.
  for (const AmdGraphicsProduct& product : identify_amd_graphics_products(inventory))
    answer.examined_device_ids.push_back(product.device.id);
  return answer;
}

}  // namespace quillet::vendors::amd
