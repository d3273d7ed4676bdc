#pragma once

// The rules the OEM discovery and the three catalog readers share: which
// manufacturer texts name Dell, Lenovo and HP, which PCs are accepted at all,
// which Windows release a build stands for, where each catalog lives and how an
// offer's identity is formed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/scan/inventory.h"
// The vendor words "Dell", "Lenovo" and "HP".
#include "vendors/oem/oem_addresses.h"

namespace quillet::vendors::oem {

inline constexpr std::size_t kMaxMachineModelBytes = 256;

inline constexpr std::string_view kUnsupportedMachineText =
    "This OEM discovery adapter requires a recognized Windows 10/11 x64 client release. Unknown builds and ARM64 are "
    "not guessed.";
inline constexpr std::string_view kUnusableModelText = "Windows did not supply a usable system model.";

// The Windows release a build number stands for.
struct WindowsRelease {
  std::uint32_t build = 0;
  // "win10" or "win11".
  std::string_view generation{};
  // "22H2", "1809"...
  std::string_view release{};
};

std::optional<WindowsRelease> windows_release(std::uint32_t build);

struct CatalogEndpoint {
  std::string_view vendor{};
  std::string_view url{};
  // A signed cabinet holding the XML, or the plain XML.
  bool cabinet = false;
  std::uint64_t size_limit = 0;
};

inline constexpr std::uint64_t kDellCatalogSizeLimit = 4'194'304;
inline constexpr std::uint64_t kLenovoCatalogSizeLimit = 8'388'608;
inline constexpr std::uint64_t kHpCatalogSizeLimit = 4'194'304;

// The addresses are in oem_hosts.h with the makers' other public hosts.
// The endpoint of a vendor word, or nothing for another word.
std::optional<CatalogEndpoint> catalog_endpoint(std::string_view vendor);

// Whether the manufacturer text names the vendor: trimmed, compared ignoring
// ASCII case with the vendor's accepted names.
bool is_vendor_manufacturer(std::string_view manufacturer, std::string_view vendor);

// The PC's trimmed model when it is an x64 Windows 10 or 11 client of a known release.
Result<std::string> check_oem_discovery_machine(const model::Machine& machine);

// "provider:", the vendor word in lower case, ":" and the SHA-256 of the package address.
std::string provider_offer_id(std::string_view vendor, std::string_view package_url);

}  // namespace quillet::vendors::oem
