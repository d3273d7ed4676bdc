/*
 * Builds the addresses of AMD's support, release notes and licence pages, and accepts an address
 * only if it is one of them. Support page addresses come from the same product tables that
 * identify the hardware, so a new table row is accepted here without further change. The check
 * rebuilds the expected addresses with the same functions that callers use, which keeps building
 * and checking in step.
 */
#include "vendors/amd/amd_graphics_pages.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/ascii.h"
#include "vendors/amd/amd_graphics_identity.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::string_view kRadeonSupportPath = "/en/support/downloads/drivers.html/graphics/radeon-rx/radeon-rx-";
constexpr std::string_view kRyzenSupportPath = "/en/support/downloads/drivers.html/processors/ryzen/ryzen-";
// Used when a name is in neither product table.
constexpr std::string_view kDefaultRyzenSeries = "7000";
constexpr std::string_view kReleaseNotesPath = "/en/resources/support-articles/release-notes/RN-RAD-WIN-";
constexpr std::string_view kLicensePath = "/en/legal/eula/amd-software-eula.html";
constexpr std::string_view kHtmlSuffix = ".html";

std::string with_char_replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::ranges::replace(out, from, to);
  return out;
}

bool is_release_notes_address(std::string_view text) {
  const std::string prefix = amd_web_root() + std::string(kReleaseNotesPath);
  // The length test keeps prefix and suffix from overlapping, which would make the subtraction
  // below wrap around.
  if (!text.starts_with(prefix) || !text.ends_with(kHtmlSuffix) || text.size() < prefix.size() + kHtmlSuffix.size())
    return false;
  const std::string_view middle = text.substr(prefix.size(), text.size() - prefix.size() - kHtmlSuffix.size());
  // Addresses write the version with hyphens, so "25-3-1" is turned back into "25.3.1" before it
  // is tested.
  return is_adrenalin_version(with_char_replaced(middle, '-', '.'));
}

// Compares whole addresses, so a query, a fragment or a different letter case is refused.
bool is_support_page_address(std::string_view text) {
  const auto radeon = radeon_products();
  const auto ryzen = ryzen_desktop_processors();
  return std::ranges::any_of(radeon,
                             [&](const RadeonProduct& row) { return text == amd_support_page_url(row.name); }) ||
         std::ranges::any_of(ryzen,
                             [&](const RyzenDesktopProcessor& row) { return text == amd_support_page_url(row.name); });
}

}  // namespace

std::string amd_web_root() { return std::string(hosts::kAmdWebRoot); }

std::string amd_graphics_license_url() { return amd_web_root() + std::string(kLicensePath); }

// The Radeon table is tried first. "AMD Radeon RX 7600" gives a path ending in
// "radeon-rx-7000-series/amd-radeon-rx-7600.html", and "AMD Ryzen 7 9700X" one ending in
// "ryzen-9000-series/amd-ryzen-7-9700x.html".
std::string amd_support_page_url(std::string_view product_name) {
  const std::string slug = with_char_replaced(base::ascii_lower(product_name), ' ', '-');
  if (const auto radeon = find_radeon_product(product_name)) {
    return amd_web_root() + std::string(kRadeonSupportPath) + std::string(radeon->series) + "-series/" + slug +
           std::string(kHtmlSuffix);
  }
  const auto identity = ryzen_graphics_identity(product_name);
  const std::string_view series = identity ? identity->series : kDefaultRyzenSeries;
  return amd_web_root() + std::string(kRyzenSupportPath) + std::string(series) + "-series/" + slug +
         std::string(kHtmlSuffix);
}

// The version is not tested here; check_amd_graphics_address does that when it is given the
// address.
std::string amd_graphics_release_notes_url(std::string_view adrenalin_version) {
  return amd_web_root() + std::string(kReleaseNotesPath) + with_char_replaced(adrenalin_version, '.', '-') +
         std::string(kHtmlSuffix);
}

// A parse failure is returned with its own error. The policy message is used only for an address
// that parses but is none of the three kinds of page.
Result<downloads::PackageUrl> check_amd_graphics_address(std::string_view address) {
  auto url = parse_amd_graphics_url(address);
  if (!url) return url;
  if (is_release_notes_address(address) || is_support_page_address(address) || address == amd_graphics_license_url())
    return url;
  return fail(kAmdGraphicsOutsidePolicyText);
}

}  // namespace quillet::vendors::amd
