/*
 * Decides which PCs, manufacturer texts and vendor words the OEM code accepts, from constant
 * tables keyed by build or vendor word. A key must match exactly, vendor words in their case too,
 * and one without a row gives nothing or false. No state is kept, so calls need no order; the
 * machine check relies on the release lookup.
 */
#include "vendors/oem/oem_machine.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/white_space.h"
#include "vendors/oem/oem_hosts.h"

namespace quillet::vendors::oem {
namespace {

// Builds between two rows match neither, so a new Windows release is refused until it gets a row.
// "21H2" and "22H2" occur under both generations, so a release word identifies a Windows release
// only together with its generation.
constexpr std::array<WindowsRelease, 17> kWindowsReleases{{
    {14393, "win10", "1607"},
    {15063, "win10", "1703"},
    {16299, "win10", "1709"},
    {17134, "win10", "1803"},
    {17763, "win10", "1809"},
    {18362, "win10", "1903"},
    {18363, "win10", "1909"},
    {19041, "win10", "2004"},
    {19042, "win10", "20H2"},
    {19043, "win10", "21H1"},
    {19044, "win10", "21H2"},
    {19045, "win10", "22H2"},
    {22000, "win11", "21H2"},
    {22621, "win11", "22H2"},
    {22631, "win11", "23H2"},
    {26100, "win11", "24H2"},
    {26200, "win11", "25H2"},
}};

constexpr std::array<CatalogEndpoint, 3> kCatalogEndpoints{{
    {kDellVendor, hosts::kDellCatalogUrl, true, kDellCatalogSizeLimit},
    {kLenovoVendor, hosts::kLenovoCatalogUrl, false, kLenovoCatalogSizeLimit},
    {kHpVendor, hosts::kHpCatalogUrl, true, kHpCatalogSizeLimit},
}};

struct ManufacturerNames {
  std::string_view vendor;
  std::array<std::string_view, 3> names;
};

// Unused slots stay empty, which no trimmed manufacturer that reaches the comparison equals.
constexpr std::array<ManufacturerNames, 3> kManufacturerNames{{
    {kDellVendor, {"dell inc.", "Dell Technologies Inc.", "Dell Computer Corporation"}},
    {kLenovoVendor, {"lenovo", "", ""}},
    {kHpVendor, {"hp", "hp inc.", "hewlett-packard"}},
}};

constexpr std::string_view kRequiredArchitecture = "x64";
constexpr std::string_view kProviderIdPrefix = "provider:";

}  // namespace

std::optional<WindowsRelease> windows_release(std::uint32_t build) {
  const auto found = std::ranges::find(kWindowsReleases, build, &WindowsRelease::build);
  if (found == kWindowsReleases.end()) return std::nullopt;
  return *found;
}

std::optional<CatalogEndpoint> catalog_endpoint(std::string_view vendor) {
  const auto found = std::ranges::find(kCatalogEndpoints, vendor, &CatalogEndpoint::vendor);
  if (found == kCatalogEndpoints.end()) return std::nullopt;
  return *found;
}

bool is_vendor_manufacturer(std::string_view manufacturer, std::string_view vendor) {
  const auto names = std::ranges::find(kManufacturerNames, vendor, &ManufacturerNames::vendor);
  if (names == kManufacturerNames.end()) return false;
  const std::string_view trimmed = base::trim_white_space(manufacturer);
  // Blank text would otherwise equal Lenovo's two empty slots and pass as Lenovo.
  if (trimmed.empty()) return false;
  return std::ranges::any_of(names->names,
                             [&](std::string_view name) { return base::equal_ignore_ascii_case(trimmed, name); });
}

Result<std::string> check_oem_discovery_machine(const model::Machine& machine) {
  const std::string os = base::ascii_lower(machine.os);
  // Windows Server shares builds with the client, 17763 and 26100 among them, so the build lookup
  // alone would admit a server; the lower-cased OS name rules it out.
  if (machine.architecture != kRequiredArchitecture || !windows_release(machine.build) ||
      os.find("windows") == std::string::npos || os.find("server") != std::string::npos) {
    return fail(kUnsupportedMachineText);
  }
  const std::string_view model = base::trim_white_space(machine.model);
  // The 256-byte limit counts the untrimmed text, so a short model padded with spaces beyond it is
  // refused too.
  if (model.empty() || machine.model.size() > kMaxMachineModelBytes) return fail(kUnusableModelText);
  return std::string(model);
}

// The address is hashed byte for byte, so one address keeps its id from scan to scan, and a change
// of letter case in it gives another id. For "HP" the id starts "provider:hp:".
std::string provider_offer_id(std::string_view vendor, std::string_view package_url) {
  std::string id(kProviderIdPrefix);
  id.append(base::ascii_lower(vendor)).push_back(':');
  id.append(base::sha256_hex(package_url));
  return id;
}

}  // namespace quillet::vendors::oem
