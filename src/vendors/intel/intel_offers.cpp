/*
 * Parses, prints and compares Intel's four-part versions, matches device IDs against catalog
 * patterns and turns an offer into an update candidate. A version goes from text to an array of
 * numbers once, and comparison and printing then work on the array. Nothing here keeps state.
 */
#include "vendors/intel/intel_offers.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "candidates/matching_predicates.h"
#include "vendors/intel/intel_ethernet.h"

namespace quillet::vendors::intel {

std::optional<IntelVersion> parse_intel_version(std::string_view text) {
  IntelVersion version{};
  std::size_t start = 0;
  for (std::size_t part = 0; part < kIntelVersionParts; ++part) {
    const std::size_t dot = text.find('.', start);
    const bool last = part + 1 == kIntelVersionParts;
    // A dot must follow each of the first three parts and none the fourth: "1.2.3" fails at its
    // third part, "1.2.3.4.5" at its fourth.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view digits = text.substr(start, last ? std::string_view::npos : dot - start);
    if (digits.empty() || digits.size() > kMaxIntelVersionPartDigits ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    // The result needs no check: one to five digits give at most 99999, which fits the 32-bit
    // part.
    std::from_chars(digits.data(), digits.data() + digits.size(), version[part]);
    start = dot + 1;
  }
  return version;
}

std::string intel_version_text(const IntelVersion& version) {
  std::string text;
  for (std::size_t part = 0; part < kIntelVersionParts; ++part) {
    if (part > 0) text += '.';
    text += std::to_string(version[part]);
  }
  return text;
}

std::string_view compare_intel_versions(const IntelVersion& offered, const IntelVersion& installed) {
  if (offered > installed) return model::version_status::kNewer;
  if (offered < installed) return model::version_status::kOlder;
  return model::version_status::kSame;
}

bool match_intel_id_patterns(std::string_view pattern, std::string_view id) {
  // The length is tested before the upper-cased copy is made; the pattern is passed on as it
  // stands.
  return id.size() <= candidates::kMaxPredicateTextBytes &&
         candidates::match_hex_wildcard(pattern, base::ascii_upper(id));
}

bool device_matches_intel_pattern(const model::Device& device, std::string_view pattern) {
  return candidates::any_id_matches_vendor_rule({device.hardware_ids, device.compatible_ids}, pattern);
}

model::Update intel_offer_to_candidate(const model::VendorUpdateOffer& offer) {
  // Only the Ethernet offer gets a size and a driver class here. A catalog candidate carries size
  // 0; its exact size travels in IntelPackageFacts.
  const bool ethernet = offer.channel == kIntelEthernetChannel;
  std::string note;
  for (const std::string& caveat : offer.caveats) {
    if (!note.empty()) note += ' ';
    note += caveat;
  }
  return model::Update{.id = offer.id,
                       .title = offer.title,
                       .provider = offer.vendor,
                       .version = offer.available_version,
                       .size_bytes = ethernet ? kIntelEthernetArchiveBytes : 0,
                       .device_ids = offer.device_ids,
                       .hardware_id = std::nullopt,
                       .driver_class = ethernet ? std::optional<std::string>("Net") : std::nullopt,
                       .source = std::string(kIntelSourceId),
                       .can_download = offer.can_download,
                       .can_install = false,
                       .ignored = false,
                       .package_sha256 = std::nullopt,
                       .note = std::move(note)};
}

}  // namespace quillet::vendors::intel
