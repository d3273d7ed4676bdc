/*
 * Looks up an exact package address among the offers made so far, and reads pack sizes strictly,
 * giving nothing rather than a partial number.
 */
#include "vendors/oem/catalog_common.h"

#include <algorithm>
#include <charconv>

namespace quillet::vendors::oem {

bool has_offer_for(const std::vector<model::VendorOffer>& offers, std::string_view package_url) {
  return std::ranges::any_of(offers, [&](const model::VendorOffer& offer) { return offer.package_url == package_url; });
}

std::optional<std::uint64_t> catalog_pack_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow 64 bits, which from_chars reports as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quillet::vendors::oem
