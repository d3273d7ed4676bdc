#pragma once

// What each download source says about its own packages, built once by the
// composition root from the source registrations and handed by reference to
// what looks a source up by its name or offer prefix: the hosts
// its packages may come from, the headers its hosts require, and the offers it
// keeps in the package library. The shared download layer decides by these
// descriptions alone, so adding a source touches only its own folder and one
// registration line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/scan/vendor_offer.h"

namespace quillet::downloads {

struct PackageUrl;

inline constexpr std::string_view kPublisherPolicyText =
    "The vendor and reviewed package identity do not share an allowed publisher policy.";

// The texts a transfer held to a source's published size and SHA-1 fails with.
struct PublishedDigestTexts {
  // The digests are missing for an offer that has them, or given for one that has none.
  std::string_view required{};
  std::string_view announced_size{};
  std::string_view mismatch{};
};

// One kind of offer a source keeps in the package library: the identity
// prefix its offers carry (a 64-digit lower-case digest follows it), the
// version form it numbers them by, and the publisher its packages are signed by.
struct LibraryOfferRule {
  std::string_view prefix;
  bool (*version_fits)(std::string_view version) = nullptr;
  std::string_view publisher;
  // Whether an offer of this kind may bring a driver to a device that has none.
  bool missing_driver_allowed = false;
  // Whether its packages are held to a size and SHA-1 that the source publishes.
  bool published_digests = false;
  PublishedDigestTexts digest_texts{};
  // What a verification records instead of reading the envelope of a package
  // the library does not inspect; empty when it reads it.
  std::string_view not_inspected_text{};
  // Whether a removal drops these offers from the staged identifiers and puts
  // back those the library still records.
  bool restaged_after_removal = false;
  // Staged components of a bundle offer, "<prefix><bundle version>:<component>",
  // kept while a bundle of that version is recorded; empty when it has none.
  std::string_view staged_component_prefix{};
};

// A header that every request to `host` must carry.
struct HostHeader {
  std::string_view host;
  std::string_view name;
  std::string_view value;
};

// The rule for the address (a package address or a redirect target) of one
// of the source's offers in the package library.
using OfferAddressRule = std::function<Result<PackageUrl>(const model::VendorUpdateOffer&, std::string_view)>;

struct PackageSource {
  // The word its offers and catalog entries name it by, compared exactly.
  std::string_view manufacturer;
  // The HTTPS hosts its packages may come from, in lower case.
  std::vector<std::string_view> package_hosts{};
  std::vector<HostHeader> host_headers{};
  std::vector<LibraryOfferRule> library_offers{};
  OfferAddressRule offer_address{};
};

class PackageSources {
 public:
  // A source of the same name replaces the one registered before.
  void add(PackageSource source);
  const PackageSource* find(std::string_view manufacturer) const;
  // The rule whose prefix begins `offer_id`, with the source that registered it.
  std::pair<const PackageSource*, const LibraryOfferRule*> offer_rule(std::string_view offer_id) const;
  // The headers registered for this host (in lower case).
  std::vector<HostHeader> headers_for(std::string_view host) const;
  // Every registered library offer rule, in registration order.
  std::vector<const LibraryOfferRule*> offer_rules() const;

 private:
  std::vector<PackageSource> sources_{};
};

// `count` dot-separated parts of 1 to `max_digits` digits, each at most `max_value`.
bool is_dotted_version(std::string_view version, std::size_t count, std::size_t max_digits, std::uint32_t max_value);

}  // namespace quillet::downloads
