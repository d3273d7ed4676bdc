/*
 * Turns a chosen Intel offer into a short-lived review and later transfers the package that the
 * review names. prepare_intel_download_review looks the offer up afresh and hashes the machine,
 * device, offer and package facts into a binding; run_intel_download supplies the steps that
 * repeat this look and compare the bindings before a transfer. One field steers both paths:
 * package_facts is empty for the Ethernet archive and set for a catalog installer.
 * IntelDownloadOperations puts these functions into the shared download frame, lends them the
 * host's clock and UUID source, and asks for a folder when the package is the Ethernet archive.
 */
#include "vendors/intel/intel_download.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "candidates/update_identity.h"
#include "downloads/pinned_digest.h"
#include "json/record.h"
#include "model/catalog/download_receipt.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/intel/intel_offers.h"
#include "vendors/intel/intel_package_address.h"

namespace quillet::vendors::intel {
namespace {

constexpr std::string_view kIntelDownloadedResult = "downloaded";
constexpr std::string_view kEthernetBackupPolicy =
    "Choose a folder for the verified Intel Ethernet ZIP. This download saves the archive for manual use.";
constexpr std::string_view kCatalogBackupPolicy =
    "Download only. The Intel installer is kept as an inert file; no driver is installed and no restart is requested.";
// download_intel_package appends " SHA-256: " and the digest to this text, so it has to stay a
// complete sentence. The size and SHA-1 it names are the ones run_intel_download passes to the
// library transfer.
constexpr std::string_view kCatalogDownloadedText =
    "Intel package downloaded; its Intel Corporation signature, exact size and Intel's SHA-1 were verified. No driver "
    "was installed.";
constexpr std::size_t kUuidTextBytes = 36;

bool is_ethernet_id(std::string_view id) { return id.starts_with(kIntelEthernetOfferPrefix); }

// 36 characters with hyphens after the 8th, 12th, 16th and 20th hexadecimal digit, in either case.
bool reads_as_uuid(std::string_view text) {
  if (text.size() != kUuidTextBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !base::is_ascii_hex_digit(text[i])) return false;
  }
  return true;
}

// Checks the form alone, before a source is asked: a known prefix, then hexadecimal digits up to
// the exact total length for that prefix. An unknown prefix and a malformed remainder get
// different refusals. Upper-case digits pass here, but the later lookups compare the ID exactly.
Result<void> check_offer_identity(std::string_view id) {
  std::size_t length = 0;
  std::size_t prefix = 0;
  if (id.size() > kIntelEthernetOfferPrefix.size() - 1 && is_ethernet_id(id)) {
    length = kEthernetOfferIdBytes;
    prefix = kIntelEthernetOfferPrefix.size();
  } else if (id.starts_with(kIntelCatalogOfferPrefix)) {
    length = kCatalogOfferIdBytes;
    prefix = kIntelCatalogOfferPrefix.size();
  } else {
    return fail(kChooseIntelOfferText);
  }
  if (id.size() != length || !base::is_hex_any_case(id.substr(prefix), length - prefix)) {
    return fail(kInvalidIntelOfferIdText);
  }
  return {};
}

// An Ethernet offer's ID is a digest over the kit, machine and device, so it cannot be read back
// into a device. The offer is instead rebuilt for one device after another until an ID matches.
// Had the driver version changed since the scan, the digest would differ and the search would end
// in the "has changed" refusal.
Result<model::VendorUpdateOffer> find_ethernet_offer(const model::Inventory& inventory, std::string_view id,
                                                     const IntelReviewSources& sources, std::uint64_t now) {
  for (const model::Device& device : inventory.devices) {
    auto offer = review_intel_ethernet_kit(inventory, device, now, *sources.ethernet);
    // A failure here means a text could not be written as JSON, and it ends the search even when
    // another device caused it. A device the kit does not serve yields an empty optional and is
    // passed over.
    if (!offer) return fail(offer.error());
    if (*offer && (*offer)->id == id && is_reviewable_intel_offer(**offer)) return std::move(**offer);
  }
  return fail(kEthernetChangedText);
}

// Nothing, or the refusal of an Ethernet review whose archive's digest this build does not know.
Result<void> check_ethernet_digest(const IntelDownloadReview& review, const IntelEthernetKitFacts& kit) {
  // A catalog package is checked against Intel's own size and SHA-1, so the pinned SHA-512 has no
  // bearing on it.
  if (review.package_facts) return {};
  return downloads::check_pinned_digest(kit.sha512);
}

// The sources with the host's clock and identities, which the tests set.
IntelReviewSources on_host(IntelReviewSources sources, sources::SourceHost& host) {
  // The argument is a copy, so the shared services keep their own pointers. The result points into
  // the host and must not outlive it.
  sources.clock = &host.clock();
  sources.uuids = &host.uuids();
  return sources;
}

}  // namespace

Result<std::string> encode_intel_binding_identity(const model::Machine& machine, const model::Device& device,
                                                  const model::VendorUpdateOffer& offer, std::string_view digest,
                                                  std::uint64_t size) {
  auto machine_text = json::write_checked(machine);
  if (!machine_text) return machine_text;
  auto device_text = json::write_checked(device);
  if (!device_text) return device_text;
  // The offer is bound without its check time: the transfer's fresh look makes
  // the same offer again at a later second, which must not read as a change.
  model::VendorUpdateOffer bound = offer;
  bound.checked_at = 0;
  auto offer_text = json::write_checked(bound);
  if (!offer_text) return offer_text;
  auto digest_text = json::write_checked(std::string(digest));
  if (!digest_text) return digest_text;
  // The parts are joined by hand into one JSON array. The digest was written as a JSON string and
  // the size stays a bare number, so the tail for a size of 1234 reads ,"<digest>",1234]. The
  // quotes and commas keep neighbouring parts from running together into the same hashed text.
  return base::sha256_hex("[" + *machine_text + "," + *device_text + "," + *offer_text + "," + *digest_text + "," +
                          std::to_string(size) + "]");
}

// The gate shared by the lookup and the later acceptance check: a download-only offer, from one of
// the two Intel channels, for a driver that is missing or older than the offered one. An offer
// whose version status is unknown is therefore shown but cannot be reviewed.
bool is_reviewable_intel_offer(const model::VendorUpdateOffer& offer) {
  return offer.can_download && !offer.can_install &&
         (offer.channel == kIntelEthernetChannel || offer.channel == kIntelDsaChannel) &&
         (offer.version_status == model::version_status::kMissing ||
          offer.version_status == model::version_status::kNewer);
}

Result<IntelDownloadReview> prepare_intel_download_review(const model::Inventory& inventory, std::string_view offer_id,
                                                          const IntelReviewSources& sources) {
  if (auto form = check_offer_identity(offer_id); !form) return fail(form.error());
  IntelDownloadReview review;
  if (is_ethernet_id(offer_id)) {
    auto offer = find_ethernet_offer(inventory, offer_id, sources, sources.clock->now_unix_seconds());
    if (!offer) return fail(offer.error());
    review.offer = std::move(*offer);
  } else {
    // Asks for Intel's answer now instead of relying on the scan's. The check function must be set
    // for a catalog ID, since calling an empty std::function throws.
    const IntelCheck check = sources.check(inventory);
    const auto found = std::ranges::find_if(check.offers, [&](const model::VendorUpdateOffer& offer) {
      return offer.id == offer_id && is_reviewable_intel_offer(offer);
    });
    if (found == check.offers.end()) return fail(kCatalogOfferGoneText);
    // The facts travel beside the offers in a map keyed by offer ID. Without them there is no size
    // or SHA-1 to verify against, so the offer is refused even though it was found.
    const auto facts = check.package_facts.find(offer_id);
    if (facts == check.package_facts.end()) return fail(kPackageFactsGoneText);
    review.offer = *found;
    review.package_facts = facts->second;
  }
  auto id = sources.uuids->next_v4();
  if (!id) return fail(id.error());
  review.id = std::move(*id);
  // The clock is read after the lookup, so a slow answer from Intel does not use up the review's
  // time. Created at 1000, the review expires at 1600 and is last accepted at 1599.
  review.created_at = sources.clock->now_unix_seconds();
  review.expires_at = review.created_at + kIntelReviewSeconds;
  // The binding covers a single device, so an offer that names none or several cannot be bound.
  if (review.offer.device_ids.size() != 1) return fail(kIntelDeviceGoneText);
  const auto device = std::ranges::find(inventory.devices, review.offer.device_ids[0], &model::Device::id);
  if (device == inventory.devices.end()) return fail(kIntelDeviceGoneText);
  // The digest and size must come from the same source as the package: SHA-1 from Intel's catalog
  // facts, or SHA-512 from the pinned kit.
  auto binding = review.package_facts
                     ? encode_intel_binding_identity(inventory.machine, *device, review.offer,
                                                     review.package_facts->sha1, review.package_facts->size)
                     : encode_intel_binding_identity(inventory.machine, *device, review.offer, sources.ethernet->sha512,
                                                     sources.ethernet->size_bytes);
  if (!binding) return fail(binding.error());
  review.binding = std::move(*binding);
  return review;
}

Result<void> check_intel_download_review(const IntelDownloadReview& review, bool confirmed, std::uint64_t now,
                                         const IntelEthernetKitFacts& ethernet) {
  if (!reads_as_uuid(review.id)) return fail(kInvalidIntelReviewIdText);
  // An ID with the right shape that parse_v4_uuid turns down gets this text, not the
  // invalid-identity one. A creation time ahead of the clock is refused as well, and the expiry
  // must be exactly 600 seconds after creation, so a review with a stretched lifetime fails.
  if (!confirmed || review.created_at > now || now >= review.expires_at ||
      review.expires_at != review.created_at + kIntelReviewSeconds || !base::parse_v4_uuid(review.id)) {
    return fail(kIntelConfirmationText);
  }
  const model::VendorUpdateOffer& offer = review.offer;
  if (!is_reviewable_intel_offer(offer)) return fail(kIntelPolicyText);
  // With no package facts, the channel, the ID prefix and the address must all point to the pinned
  // archive; one mismatch refuses the review.
  if (!review.package_facts) {
    if (offer.channel != kIntelEthernetChannel || offer.package_url != ethernet.archive_url ||
        !is_ethernet_id(offer.id)) {
      return fail(kIntelPolicyText);
    }
    return {};
  }
  if (offer.channel != kIntelDsaChannel || !offer.id.starts_with(kIntelCatalogOfferPrefix)) {
    return fail(kIntelPolicyText);
  }
  if (auto address = check_intel_package_address(offer.package_url); !address) return fail(address.error());
  return {};
}

Result<IntelTransferResult> run_intel_download(const model::Inventory& inventory, const IntelDownloadReview& review,
                                               bool confirmed, const std::filesystem::path& library_folder,
                                               const std::optional<std::filesystem::path>& destination,
                                               const IntelTransferContext& context) {
  const IntelReviewSources& sources = context.sources;
  // The steps capture this function's arguments and locals by reference, so they must not be kept
  // beyond this call.
  const ReviewedTransferSteps<IntelDownloadReview> steps{
      .check_acceptance =
          [&] {
            return check_intel_download_review(review, confirmed, sources.clock->now_unix_seconds(), *sources.ethernet);
          },
      .cancel_requested = [&] { return context.cancel.load(); },
      .cancelled_text = kIntelCancelledText,
      .rebuild = [&]() -> Result<IntelDownloadReview> {
        // An archive whose digest is not known is refused before the offer is prepared again.
        if (auto known = check_ethernet_digest(review, *sources.ethernet); !known) return fail(known.error());
        return prepare_intel_download_review(inventory, review.offer.id, sources);
      },
      .unchanged =
          [&](const IntelDownloadReview& fresh) {
            // The fresh review has a new ID and new times, so comparing whole reviews would report
            // a change on each run. The binding already leaves out the offer's check time.
            return fresh.binding == review.binding && fresh.package_facts == review.package_facts;
          },
      .changed_text = kIntelChangedAfterReviewText};
  return transfer_reviewed_package(steps, [&](const IntelDownloadReview& fresh) -> Result<IntelTransferResult> {
    // Two of the four combinations are valid: the Ethernet archive with a chosen folder, and a
    // catalog package without one, which goes to the library folder. The other two fall through to
    // the destination refusal.
    if (!review.package_facts && destination) {
      auto saved = save_intel_ethernet_zip(*destination,
                                           EthernetTransfer{.network = context.network,
                                                            .cancel = context.cancel,
                                                            .progress = context.progress,
                                                            .facts = *sources.ethernet},
                                           *sources.uuids);
      if (!saved) return fail(saved.error());
      return IntelTransferResult(std::move(*saved));
    }
    if (review.package_facts && !destination) {
      const package_library::VendorTransferContext transfer{
          .services = context.vendor, .library = {.clock = *sources.clock, .uuids = *sources.uuids}};
      auto package = package_library::download_vendor_package(
          fresh.offer, library_folder, context.monitor, transfer,
          package_library::PublishedDigests{
              .size = fresh.package_facts->size, .sha1 = fresh.package_facts->sha1, .texts = kIntelDigestTexts});
      if (!package) return fail(package.error());
      return IntelTransferResult(std::move(*package));
    }
    return fail(kIntelDestinationText);
  });
}

// The offer is turned into the candidate form so that the user's exclusions are applied by the
// same rule as for other updates.
Result<void> select_intel_download(const IntelDownloadReview& review, const model::Settings& settings) {
  const model::Update update = intel_offer_to_candidate(review.offer);
  const bool excluded = !update.can_download || update.can_install || update.device_ids.empty() ||
                        candidates::excluded_by_settings(update, settings);
  if (excluded) return fail(kIntelSelectionText);
  return {};
}

model::UpdatePlan intel_review_plan(const IntelDownloadReview& review, const IntelEthernetKitFacts& kit) {
  const model::VendorUpdateOffer& offer = review.offer;
  const bool ethernet = !review.package_facts;
  const std::uint64_t size = ethernet ? kIntelEthernetArchiveBytes : review.package_facts->size;
  model::UpdatePlan plan = reviewed_download_plan(review, ethernet ? kEthernetBackupPolicy : kCatalogBackupPolicy);
  // An unknown digest becomes a warning here and not a failure, so the plan can still be shown.
  // The download runs the same check and refuses.
  if (auto known = check_ethernet_digest(review, kit); !known) plan.warnings.push_back(known.error().text);
  add_offer_warnings(plan, offer);
  model::PlanUpdate update = offer_plan_update(offer, kIntelSourceId);
  update.target_version = offer.available_version;
  update.size_bytes = size;
  update.download_details = model::DownloadDetails{
      .size_label = std::to_string(size) + " bytes (Intel)",
      .release_date = offer.release_date,
      .channel = ethernet ? "Intel Ethernet bundle 31.3 (INF date)" : "Intel Driver & Support Assistant catalog"};
  plan.updates.push_back(std::move(update));
  return plan;
}

// services_ is declared before downloads_ and so is initialised first; the steps below read it.
// The plan step captures this, so the object must stay at its address for as long as downloads_ is
// used.
IntelDownloadOperations::IntelDownloadOperations(IntelDownloadServices services)
    : services_(std::move(services)),
      downloads_(ReviewedDownloadSteps<IntelDownloadReview>{
          .review_row = kReviewIntelDownload,
          .download_row = kDownloadIntelPackage,
          .unavailable_text = kIntelReviewUnavailableText,
          .collect_inventory = services_.collect_inventory,
          .select = select_intel_download,
          .plan = [this](const IntelDownloadReview& review, const model::Inventory&) {
            return intel_review_plan(review, *services_.sources.ethernet);
          }}) {}

Result<model::UpdatePlan> IntelDownloadOperations::review_intel_download(sources::SourceHost& host,
                                                                         std::string_view offer_id) {
  return downloads_.review(host, [&](const model::Inventory& inventory) {
    return resolve_intel_download_review(inventory, offer_id, on_host(services_.sources, host));
  });
}

Result<model::OperationResult> IntelDownloadOperations::download_intel_package(sources::SourceHost& host,
                                                                               std::string_view plan_id,
                                                                               bool confirmed) {
  using Folder = std::optional<std::filesystem::path>;
  const auto check = [&](const IntelDownloadReview& review) -> Result<void> {
    if (auto checked = check_intel_download_review(review, confirmed, host.clock().now_unix_seconds(),
                                                   *services_.sources.ethernet);
        !checked) {
      return fail(checked.error());
    }
    // Refused before the user is asked for a folder that could never receive the archive.
    return check_ethernet_digest(review, *services_.sources.ethernet);
  };
  // Only an Ethernet archive is saved where the user chooses.
  const auto ask = [&](const IntelDownloadReview& review) -> Result<Folder> {
    // The empty folder tells run_intel_download that the package belongs in the library.
    if (review.package_facts) return Folder{};
    auto folder = services_.pick_folder(kIntelFolderTitle);
    if (!folder) return fail(folder.error());
    return Folder(std::move(*folder));
  };
  const auto transfer = [&](const IntelDownloadReview& review, const model::Inventory& inventory,
                            downloads::DownloadMonitor& monitor, const Folder& folder) -> Result<DownloadReceipt> {
    // The context keeps a reference to this copy, so it needs a name and must live until the
    // transfer returns.
    const IntelReviewSources sources = on_host(services_.sources, host);
    const IntelTransferContext context{
        .sources = sources,
        .network = *services_.network,
        .cancel = host.cancel_token().flag(),
        .progress = [&host](std::uint64_t done,
                            std::uint64_t total) { update_vendor_download_progress(host, done, total); },
        .monitor = monitor,
        .vendor = *services_.vendor};
    // The confirmation and the expiry are passed on for another check at transfer time: a review
    // created at 1000 passes the first check at 1500, but not one at 1700 after a long stay in the
    // folder dialog.
    auto transferred =
        run_intel_download(inventory, review, confirmed,
                           host.app_data_dir() / model::package_library::kPackageFolderName, folder, context);
    if (!transferred) return fail(transferred.error());
    std::string message;
    std::string sha256;
    // The variant has two alternatives, so the else branch can take the library package without a
    // further test.
    if (const auto* saved = std::get_if<SavedEthernetZip>(&*transferred)) {
      sha256 = saved->sha256;
      message = saved->reused
                    ? "Reused the verified Intel Ethernet ZIP at " + saved->path.string() +
                          ". Its size, SHA-512 and the base driver catalogs were checked again."
                    : "Verified the Intel Ethernet ZIP size, SHA-512 and the base driver catalogs. Saved to " +
                          saved->path.string() + ".";
    } else {
      sha256 = std::get<package_library::VerifiedVendorPackage>(*transferred).sha256;
      message = std::string(kCatalogDownloadedText);
    }
    return DownloadReceipt{
        .staged_ids = {review.offer.id},
        .message = message + " SHA-256: " + sha256,
        .not_saved_suffix = std::string(kIntelActivityNotSavedText),
        .updates = {model::UpdateOutcome{
            .id = review.offer.id, .title = review.offer.title, .result = std::string(kIntelDownloadedResult)}}};
  };
  return downloads_.download_after_asking<Folder>(host, plan_id, check, ask, transfer);
}

// Both functions hold a reference to the operations, which must outlive the returned value.
sources::SourceDownload intel_source_download(IntelDownloadOperations& operations) {
  return {
      .review = [&operations](sources::SourceHost& host,
                              std::string_view offer_id) { return operations.review_intel_download(host, offer_id); },
      .download =
          [&operations](sources::SourceHost& host, std::string_view review_id, sources::UserConsent consent) {
            return operations.download_intel_package(host, review_id, consent.confirmed);
          }};
}

}  // namespace quillet::vendors::intel
