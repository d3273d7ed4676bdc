/*
 * Holds the registered sources in one vector and answers lookups by scanning it in registration
 * order. The pointers handed out lead into that vector, so a later add() may overwrite or move
 * what they point to; registration has to be finished before they are kept.
 */
#include "downloads/package_sources.h"

#include <algorithm>

namespace quillet::downloads {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end to close the last part, so "1..2" gives "1", "" and "2", and empty
  // text gives one empty part.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '.') {
      parts.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

}  // namespace

void PackageSources::add(PackageSource source) {
  const auto same = std::ranges::find(sources_, source.manufacturer, &PackageSource::manufacturer);
  // A replacement keeps the old position, and with it its rank in offer_rule().
  if (same != sources_.end()) {
    *same = std::move(source);
  } else {
    sources_.push_back(std::move(source));
  }
}

const PackageSource* PackageSources::find(std::string_view manufacturer) const {
  const auto found = std::ranges::find(sources_, manufacturer, &PackageSource::manufacturer);
  return found == sources_.end() ? nullptr : &*found;
}

std::pair<const PackageSource*, const LibraryOfferRule*> PackageSources::offer_rule(std::string_view offer_id) const {
  for (const PackageSource& source : sources_) {
    for (const LibraryOfferRule& rule : source.library_offers) {
      // The first match wins, so of two prefixes where one begins the other, the earlier
      // registered decides.
      if (offer_id.starts_with(rule.prefix)) return {&source, &rule};
    }
  }
  return {nullptr, nullptr};
}

std::vector<const LibraryOfferRule*> PackageSources::offer_rules() const {
  std::vector<const LibraryOfferRule*> rules;
  for (const PackageSource& source : sources_) {
    for (const LibraryOfferRule& rule : source.library_offers) rules.push_back(&rule);
  }
  return rules;
}

std::vector<HostHeader> PackageSources::headers_for(std::string_view host) const {
  std::vector<HostHeader> headers;
  for (const PackageSource& source : sources_) {
    for (const HostHeader& header : source.host_headers) {
      if (header.host == host) headers.push_back(header);
    }
  }
  return headers;
}

bool is_dotted_version(std::string_view version, std::size_t count, std::size_t max_digits, std::uint32_t max_value) {
  const std::vector<std::string_view> parts = split_dots(version);
  if (parts.size() != count) return false;
  for (std::string_view part : parts) {
    // Bounds the length before the sum below: up to nine digits fit 32 bits, more could wrap past
    // the `max_value` test. Leading zeros pass, "007" counting as 7.
    if (!is_digits(part) || part.size() > max_digits) return false;
    std::uint32_t value = 0;
    for (const char c : part) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > max_value) return false;
  }
  return true;
}

}  // namespace quillet::downloads
