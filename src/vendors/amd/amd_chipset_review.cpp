/*
 * Builds one review from the ids of chosen offers: the shared bundle, the chosen updates, the
 * licence as plain text and a digest over their content. read_amd_chipset_license runs a new
 * chipset check, tests the choice against it, fetches and renders the licence, then resolves the
 * devices; resolve_amd_chipset_review passes that result on to be opened with an identity and a
 * time window. Each stage needs the one before it, and the first failure ends the call with an
 * error and no partial review. No state is kept between calls, so a rebuilt review can be compared
 * with an earlier one by its binding.
 */
#include "vendors/amd/amd_chipset_review.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "formats/xml/xml_pull.h"
#include "json/record.h"
#include "json/writer.h"
#include "vendors/amd/amd_pages.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kLicenceTitle = "<title>End User License Agreement for AMD Chipset Drivers</title>";
// Must occur exactly once in the page. The rendered fragment begins with this marker, so its
// opening p tag is matched by the first closing one.
constexpr std::string_view kLicenceStart = "<p>IMPORTANT-READ CAREFULLY:";
constexpr std::string_view kLicenceEnd = "</div>";
// Looked for in the rendered text and not in the markup, so a phrase split by tags still counts:
// "<b>ENTIRE</b> AGREEMENT" renders as "ENTIRE AGREEMENT".
constexpr std::array<std::string_view, 4> kLicenceMarkers{"ENTIRE AGREEMENT", "GENERAL PROVISIONS", "Chipset Driver",
                                                          "while this Software is installed and/or used."};
// Names are compared exactly, case included. An element outside this list refuses the whole
// licence instead of being dropped, so no wording can vanish unnoticed.
constexpr std::array<std::string_view, 13> kLicenceElements{"p",  "b",  "i",  "a",  "u",    "h3",    "em",
                                                            "ol", "ul", "li", "br", "span", "strong"};
constexpr std::array<std::string_view, 3> kParagraphElements{"p", "li", "h3"};
constexpr std::string_view kParagraphBreak = "\n\n";
// The agreement is a run of sibling elements; the pull reader reads a document
// of one root, so this root is opened in front of it, counted as no element of
// the licence and never closed.
constexpr std::string_view kFragmentRoot = "<root>";

constexpr std::string_view kAmdVendor = "AMD";
constexpr std::string_view kChipsetChannel = "chipset";
constexpr std::string_view kHardwareMatch =
    "The selected chipset components share one AMD download. The complete bundle is downloaded once; choosing "
    "components here does not run or customize its installer.";
constexpr std::string_view kOsMatch =
    "The source confirms component versions for the detected supported Ryzen desktop platform. Individual INF "
    "installation applicability is not certified by this review.";
constexpr std::string_view kDownloadOnlyCaveat =
    "Download and publisher verification only. Automatic installation of this AMD chipset bundle is not available "
    "yet.";

bool is_one_of(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// An end event that an empty-element tag ("<br/>") made rather than a written end tag.
bool ends_empty_element(std::string_view document, std::string_view name) {
  // The name must be a view into the document, because its offset is used to look at the two
  // characters in front of it. In "</p>" those are "</", which gives false; a name taken from
  // "<br/>" has no "</" before it, which gives true. The test for an offset below 2 keeps both
  // lookups inside the text.
  const std::size_t at = static_cast<std::size_t>(name.data() - document.data());
  return at < 2 || document[at - 1] != '/' || document[at - 2] != '<';
}

// Walks the parse events once and appends text as it comes, so "<p>One</p><p>Two</p>" becomes
// "One", a blank line, "Two" and a final blank line. Anything it cannot render faithfully is an
// error.
Result<std::string> render_licence(std::string_view fragment) {
  const std::string document = std::string(kFragmentRoot) + std::string(fragment);
  formats::xml::PullReader reader(document);
  using formats::xml::EventKind;
  std::string out;
  std::size_t tags = 0;
  bool root_open = false;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(kAmdLicenceChangedText);
    switch (event->kind) {
      case EventKind::StartTag:
        // The first start tag is the added root, which must skip the element list and the tag
        // count.
        if (!root_open) {
          root_open = true;
          break;
        }
        if (!is_one_of(kLicenceElements, event->name)) return fail(kAmdLicenceMarkupText);
        // One is taken off the depth for the added root, so the limit applies to the licence's own
        // nesting. Start tags alone are counted, empty elements included.
        if (++tags > kMaxAmdLicenceTags || reader.depth() - 1 > kMaxAmdLicenceDepth) {
          return fail(kAmdLicenceMarkupLimitText);
        }
        break;
      case EventKind::EndTag:
        // The added root should stay open to the end. Depth 0 means an end tag has closed it, so
        // the licence holds an end tag without a start.
        if (reader.depth() == 0) return fail(kAmdLicenceUnmatchedText);
        // Only a written end tag separates paragraphs; an empty "<p/>" adds no break.
        if (!ends_empty_element(document, event->name) && is_one_of(kParagraphElements, event->name)) {
          out += kParagraphBreak;
        }
        break;
      case EventKind::Text: {
        if (!base::is_valid_utf8(event->text)) return fail(kAmdLicenceTextInvalidText);
        // A lone "&" is text, as browsers read it.
        auto text = formats::xml::unescape(event->text, true);
        if (!text) return fail(kAmdLicenceEntityText);
        out += *text;
        break;
      }
      case EventKind::Reference: {
        // The reference is put back into its written form and decoded strictly, so an unknown
        // entity fails here instead of showing up as raw text.
        auto text = formats::xml::unescape("&" + std::string(event->name) + ";", false);
        if (!text) return fail(kAmdLicenceEntityText);
        out += *text;
        break;
      }
      case EventKind::CData:
      case EventKind::Comment:
      case EventKind::Declaration:
      case EventKind::ProcessingInstruction:
      case EventKind::DocumentType: return fail(kAmdLicenceContentText);
      case EventKind::End:
        // With everything closed only the root is left, at depth 1. A fragment ending inside
        // "<p>text" stands at depth 2 and is refused.
        if (reader.depth() > 1) return fail(kAmdLicenceTruncatedText);
        return out;
    }
  }
}

// The binding document's compact form: the machine, the resolved devices, the
// bundle, the chosen offers (device ids sorted, offers sorted by id) and the licence.
std::string binding_of(const model::Machine& machine, const std::vector<model::Device>& devices,
                       const AmdBundle& bundle, std::vector<model::Update> updates, std::string_view licence_text) {
  // The updates arrive by value, so sorting changes only this copy. Choosing the same components
  // in another order therefore gives the same digest.
  for (model::Update& update : updates) std::ranges::sort(update.device_ids);
  std::ranges::sort(updates, {}, &model::Update::id);
  // Gives a JSON array of five parts: machine, devices, bundle, updates, licence. The device order
  // is not normalised here; the caller passes devices already sorted by id.
  std::string text = "[";
  text += json::write(machine);
  text += ",[";
  for (std::size_t index = 0; index < devices.size(); ++index) {
    if (index > 0) text += ',';
    text += json::write(devices[index]);
  }
  text += "],";
  text += json::write(bundle);
  text += ",[";
  for (std::size_t index = 0; index < updates.size(); ++index) {
    if (index > 0) text += ',';
    text += json::write(updates[index]);
  }
  text += "],";
  // Quoting escapes the licence, so its text cannot be mistaken for the array's structure.
  json::append_quoted(text, licence_text);
  text += ']';
  return base::sha256_hex(text);
}

}  // namespace

Result<std::string> extract_amd_chipset_license(std::string_view page) {
  if (!base::is_valid_utf8(page)) return fail(kAmdLicenceNotUtf8Text);
  if (page.find(kLicenceTitle) == std::string_view::npos) return fail(kAmdLicenceUnconfirmedText);
  const std::size_t start = page.find(kLicenceStart);
  if (start == std::string_view::npos) return fail(kAmdLicenceUnavailableText);
  // A second start marker would leave it open which agreement applies, so the page is refused
  // rather than the first one taken.
  if (page.find(kLicenceStart, start + 1) != std::string_view::npos) return fail(kAmdLicenceAmbiguousText);
  const std::size_t end = page.find(kLicenceEnd, start);
  if (end == std::string_view::npos) return fail(kAmdLicenceTruncatedText);
  std::string fragment(page.substr(start, end - start));
  // XML does not predefine this entity, so it becomes a plain space before parsing.
  replace_every(fragment, "&nbsp;", " ");
  // HTML line breaks have no end tag. Left as written, each would stay open in the XML reader and
  // the licence would end at too great a depth.
  replace_every(fragment, "<br>", "<br/>");
  // Browsers read an end tag of a line break as one more line break.
  replace_every(fragment, "</br>", "<br/>");
  // Measured after the replacements, which change the size: "<br>" grows from 4 to 5 bytes,
  // "&nbsp;" shrinks from 6 to 1.
  if (fragment.size() > kMaxAmdLicenceFragmentBytes) return fail(kAmdLicenceLimitText);
  auto rendered = render_licence(fragment);
  if (!rendered) return rendered;
  const bool marked = std::ranges::all_of(
      kLicenceMarkers, [&](std::string_view marker) { return rendered->find(marker) != std::string::npos; });
  // The size limits apply to the text before trimming, so the returned text can be slightly
  // shorter than the minimum.
  if (rendered->size() < kMinAmdLicenceTextBytes || rendered->size() > kMaxAmdLicenceTextBytes || !marked) {
    return fail(kAmdLicenceIncompleteText);
  }
  return std::string(base::trim_ascii_white_space(*rendered));
}

Result<AmdChipsetReview> read_amd_chipset_license(const model::Inventory& inventory,
                                                  std::span<const std::string> chosen_ids,
                                                  const AmdChipsetServices& services) {
  // The check runs again on every call, so the ids are judged against current offers and not those
  // of an earlier scan.
  AmdChipsetCheck check = compare_amd_chipset_components(inventory, services);
  if (!check.bundle) return fail(ErrorKind::unavailable, kAmdMetadataUnavailableReviewText);
  const AmdBundle& bundle = *check.bundle;

  const std::set<std::string_view> distinct(chosen_ids.begin(), chosen_ids.end());
  const bool sized = std::ranges::all_of(
      chosen_ids, [](const std::string& id) { return !id.empty() && id.size() <= kMaxAmdOfferIdBytes; });
  // Duplicates show up as a smaller set: two equal ids give one distinct entry against two chosen.
  if (chosen_ids.empty() || chosen_ids.size() > kMaxAmdChosenOffers || distinct.size() != chosen_ids.size() || !sized) {
    return fail(kAmdChoiceText);
  }
  std::vector<model::Update> chosen;
  for (const std::string& id : chosen_ids) {
    const auto matching = std::ranges::count(check.offers, id, &model::Update::id);
    // Zero matches means the offer is gone; more than one would leave the choice ambiguous.
    if (matching != 1) return fail(kAmdOfferGoneText);
    chosen.push_back(*std::ranges::find(check.offers, id, &model::Update::id));
  }

  // Fetched after the choice is accepted, so a bad selection costs no licence request.
  auto page = fetch_amd_page(bundle.license_url, services.network, services.cancel);
  if (!page) return fail(page.error());
  auto licence = extract_amd_chipset_license(*page);
  if (!licence) return fail(licence.error());

  // Two chosen components may name the same device; the set keeps it once and fixes the order used
  // by the binding and the offer.
  std::set<std::string> device_ids;
  for (const model::Update& update : chosen) device_ids.insert(update.device_ids.begin(), update.device_ids.end());
  std::vector<model::Device> devices;
  for (const std::string& id : device_ids) {
    const model::Device* found = nullptr;
    std::size_t count = 0;
    for (const model::Device& device : inventory.devices) {
      if (!device.present || device.id != id) continue;
      ++count;
      found = &device;
    }
    // Each id must belong to exactly one present device. A device that has been removed or is
    // listed twice ends the review.
    if (count != 1) return fail(kAmdIdentityChangedText);
    devices.push_back(*found);
  }

  const std::uint64_t now = services.clock.now_unix_seconds();
  AmdChipsetReview review;
  // The time is left out of the digest, so rebuilding later from unchanged data gives the same
  // binding. This must come before the chosen updates and the licence are moved into the review
  // below.
  review.binding = binding_of(inventory.machine, devices, bundle, chosen, *licence);
  // The offer id depends on the bundle alone, so different component choices from one bundle share
  // it.
  review.offer =
      model::VendorUpdateOffer{.id = std::string(kAmdChipsetOfferPrefix) + base::sha256_hex(json::write(bundle)),
                               .vendor = std::string(kAmdVendor),
                               .device_ids = {device_ids.begin(), device_ids.end()},
                               .device_names = {},
                               .title = "AMD Chipset Software " + bundle.bundle_version,
                               .installed_version = std::nullopt,
                               .installed_display_version = std::nullopt,
                               .available_version = bundle.bundle_version,
                               .version_status = std::string(model::version_status::kNewer),
                               .channel = std::string(kChipsetChannel),
                               .release_date = bundle.release_date,
                               .metadata_url = bundle.release_notes_url,
                               .package_url = bundle.package_url,
                               .license_url = bundle.license_url,
                               .size_display = bundle.size_display,
                               .hardware_match = std::string(kHardwareMatch),
                               .os_match = std::string(kOsMatch),
                               .can_download = true,
                               .can_install = false,
                               .caveats = {std::string(kDownloadOnlyCaveat)},
                               .checked_at = now};
  for (const std::string& device_id : device_ids) {
    // The lookup cannot miss, since each id was matched to a device above. Names follow the same
    // order as the offer's device ids.
    review.offer.device_names.push_back(std::ranges::find(inventory.devices, device_id, &model::Device::id)->name);
  }
  review.candidates = std::move(chosen);
  review.licence_text = std::move(*licence);
  return review;
}

Result<AmdChipsetReview> resolve_amd_chipset_review(const model::Inventory& inventory,
                                                    std::span<const std::string> chosen_ids,
                                                    const AmdReviewServices& services) {
  auto resolved = read_amd_chipset_license(inventory, chosen_ids, services.check);
  if (!resolved) return resolved;
  // The clock is read again here, so the window starts after the pages were fetched and not
  // before.
  return open_amd_download_review(std::move(*resolved), services.check.clock.now_unix_seconds(), services.uuids);
}

Result<void> check_amd_review_acceptance(const AmdChipsetReview& review, bool accepted, std::uint64_t now) {
  // The window includes its start and excludes its end. With 600 seconds from 1000, a time of 1599
  // passes and 1600 fails; 999, as after a clock set back, fails too. The exact length is also
  // required, so a review with a stretched expiry is refused.
  const bool current =
      review.created_at <= now && now < review.expires_at && review.expires_at == review.created_at + kAmdReviewSeconds;
  if (!accepted || !current || review.candidates.empty() || review.candidates.size() > kMaxAmdChosenOffers ||
      !review.offer.can_download || review.offer.can_install) {
    return fail(kAmdAcceptanceText);
  }
  return {};
}

}  // namespace quillet::vendors::amd
