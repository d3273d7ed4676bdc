/*
 * Decides whether an address and a version text together name an accepted AMD package download.
 * Both archive checks first pass the address through parse_amd_address, which applies the length,
 * scheme, credential, port, query and fragment rules. They then check the version's form, rebuild
 * the expected address from fixed pieces and compare it whole. A rejected address keeps the parser
 * step's error, while a malformed version and a mismatched address share one text.
 */
#include "vendors/amd/amd_package_addresses.h"

#include <algorithm>
#include <string>
#include <vector>

#include "formats/url.h"
#include "vendors/amd/amd_hosts.h"

namespace quillet::vendors::amd {
namespace {

using hosts::kAmdDownloadRoot;
// The comparison below is case-sensitive, so each accepted spelling needs its own entry.
constexpr std::string_view kChipsetPaths[] = {"/drivers/AMD_Chipset_Software_", "/drivers/amd_chipset_software_"};
constexpr std::string_view kAdrenalinPath = "/drivers/whql-amd-software-adrenalin-edition-";
constexpr std::string_view kAdrenalinLetters = "ab";
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::size_t kMaxAdrenalinPartDigits = 3;

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The parts of a dot-separated text.
std::vector<std::string_view> split_points(std::string_view text) {
  std::vector<std::string_view> parts;
  // Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
  // Callers rely on all_digits to refuse them.
  for (std::size_t start = 0;;) {
    const std::size_t point = text.find('.', start);
    parts.push_back(text.substr(start, point == text.npos ? text.npos : point - start));
    if (point == text.npos) return parts;
    start = point + 1;
  }
}

// An AMD address in its canonical HTTPS form; `canonical` also requires the
// text to be written as the parser writes it back.
Result<downloads::PackageUrl> parse_amd_address(std::string_view text, bool canonical, std::string_view invalid_text,
                                                std::string_view unsupported_text) {
  auto url = formats::parse_absolute_url(text);
  if (!url) return fail(invalid_text);
  // A missing port counts as 443, so an address with or without an explicit 443 passes this test.
  // In canonical mode the text must also equal its own serialised form.
  const bool accepted = text.size() <= kMaxAmdAddressBytes && url->scheme == "https" && url->username.empty() &&
                        url->password.empty() && url->port.value_or(kHttpsPort) == kHttpsPort && !url->query &&
                        !url->fragment && (!canonical || formats::serialize_url(*url) == text);
  if (!accepted) return fail(unsupported_text);
  return downloads::PackageUrl{.text = formats::serialize_url(*url), .host = url->host};
}

}  // namespace

std::optional<std::array<std::uint16_t, 4>> parse_amd_version(std::string_view text) {
  if (text.size() > kMaxAmdVersionBytes) return std::nullopt;
  const std::vector<std::string_view> parts = split_points(text);
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint16_t, 4> version{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!all_digits(parts[i])) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : parts[i]) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value is at most 65535 before the next step and 65535 *
      // 10 + 9 cannot overflow 32 bits. Leading zeros are accepted: "01" reads as 1.
      if (value > 0xFFFF) return std::nullopt;
    }
    version[i] = static_cast<std::uint16_t>(value);
  }
  return version;
}

bool is_adrenalin_version(std::string_view text) {
  if (text.size() > kMaxAdrenalinVersionBytes) return false;
  const std::vector<std::string_view> parts = split_points(text);
  if (parts.size() != 3) return false;
  return std::ranges::all_of(parts, [](std::string_view part) {
    // "25.9.1" and "25.0.1" pass, while "25.09.1" fails because a part longer than one digit may
    // not start with zero.
    return all_digits(part) && part.size() <= kMaxAdrenalinPartDigits && (part.size() == 1 || part.front() != '0');
  });
}

Result<downloads::PackageUrl> parse_amd_https_url(std::string_view text) {
  return parse_amd_address(text, false, kInvalidAmdUrlText, kUnsupportedAmdAddressText);
}

Result<downloads::PackageUrl> parse_amd_graphics_url(std::string_view text) {
  return parse_amd_address(text, true, kInvalidAmdGraphicsUrlText, kUnsupportedAmdGraphicsAddressText);
}

Result<downloads::PackageUrl> amd_chipset_archive_url(std::string_view address, std::string_view version) {
  auto url = parse_amd_https_url(address);
  if (!url) return url;
  if (parse_amd_version(version)) {
    for (const std::string_view path : kChipsetPaths) {
      if (address == std::string(kAmdDownloadRoot) + std::string(path) + std::string(version) + ".exe") return url;
    }
  }
  return fail(kChipsetPackageText);
}

Result<downloads::PackageUrl> amd_graphics_archive_url(std::string_view address, std::string_view version) {
  auto url = parse_amd_graphics_url(address);
  if (!url) return url;
  if (is_adrenalin_version(version)) {
    for (const char letter : kAdrenalinLetters) {
      // The letter is not part of the version, so each allowed one is tried: "25.9.1" matches a
      // name ending in "25.9.1-win11-a.exe" or "25.9.1-win11-b.exe".
      const std::string expected = std::string(kAmdDownloadRoot) + std::string(kAdrenalinPath) + std::string(version) +
                                   "-win11-" + letter + ".exe";
      if (address == expected) return url;
    }
  }
  return fail(kGraphicsPackageText);
}

}  // namespace quillet::vendors::amd
