/*
 * Matches a PCI ID against a fixed model table, and a catalog product list against a machine's
 * Windows build. The product list test first puts the machine through the client, build and
 * architecture gate, then cuts the list into triples and looks each one up in the servicing
 * tables. Nothing is kept between calls, and text outside the tables simply gives a negative
 * answer.
 */
#include "hardware_queries/intel_npu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/ascii.h"
#include "base/white_space.h"
#include "hardware_queries/hardware_id.h"

namespace quillet::hardware_queries {
namespace {

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 5> kNpuModels{
    "PCI\\VEN_8086&DEV_7D1D"sv, "PCI\\VEN_8086&DEV_AD1D"sv, "PCI\\VEN_8086&DEV_643E"sv,
    "PCI\\VEN_8086&DEV_B03E"sv, "PCI\\VEN_8086&DEV_FD3E"sv,
};

constexpr std::array<std::uint32_t, 5> kWindows11Builds{22000, 22621, 22631, 26100, 26200};
constexpr std::uint32_t kFirstWindows11PreviewBuild = 26300;
constexpr std::uint32_t kLastWindows11PreviewBuild = 26399;
constexpr std::uint32_t kWindows11FutureBuild = 28000;

// Longer architecture texts are not a machine's architecture at all.
constexpr std::size_t kMaxNpuArchitectureLength = 15;
constexpr std::array<std::string_view, 3> kX64Architectures{"x86_64"sv, "amd64"sv, "x64"sv};

struct ServicingRelease {
  std::string_view text;
  std::uint32_t lowest_build;
};
// Build 22000 passes the machine gate but lies below every entry here, so no product list applies
// to it.
constexpr std::array<ServicingRelease, 4> kServicingReleases{{
    {"version 22H2 and later"sv, 22621},
    {"version 23H2 and later"sv, 22631},
    {"version 24H2 and later"sv, 26100},
    {"version 25H2 and later"sv, 26200},
}};

constexpr std::string_view kWindows11ClientProduct = "Windows 11 Client";
constexpr std::array<std::string_view, 2> kServicingClassifications{"Servicing Drivers"sv,
                                                                    "Upgrade & Servicing Drivers"sv};
// A catalog product name itself holds two commas, so a list is read in threes.
constexpr std::size_t kPiecesPerProduct = 3;

// Builds between the listed ones are refused: 26250 fails, while 26300 to 26399 pass with both
// ends included.
bool is_supported_windows11_build(std::uint32_t build) {
  return std::ranges::find(kWindows11Builds, build) != kWindows11Builds.end() ||
         (build >= kFirstWindows11PreviewBuild && build <= kLastWindows11PreviewBuild) ||
         build == kWindows11FutureBuild;
}

// The lowest build of a Windows 11 servicing triple, or nothing when the triple does not apply.
std::optional<std::uint32_t> servicing_triple_build(std::span<const std::string_view> triple) {
  // The triple must hold at least three pieces, as the indexing is unchecked. These comparisons
  // are exact, letter case included.
  if (triple[0] != kWindows11ClientProduct) return std::nullopt;
  const auto release = std::ranges::find(kServicingReleases, triple[1], &ServicingRelease::text);
  if (release == kServicingReleases.end()) return std::nullopt;
  if (std::ranges::find(kServicingClassifications, triple[2]) == kServicingClassifications.end()) return std::nullopt;
  return release->lowest_build;
}

}  // namespace

bool is_intel_npu_pci_id(std::string_view id) {
  return std::ranges::any_of(kNpuModels, [&](std::string_view model) { return ids_equal_ignore_case(id, model); });
}

bool is_windows11_x64_client(const model::Machine& machine) {
  const std::string os = base::ascii_lower(machine.os);
  // The name must contain the first text and not the second, so a name holding both is refused.
  if (!os.contains("windows 11") || os.contains("server")) return false;
  if (!is_supported_windows11_build(machine.build)) return false;
  if (machine.architecture.size() > kMaxNpuArchitectureLength) return false;
  return std::ranges::any_of(kX64Architectures,
                             [&](std::string_view x64) { return ids_equal_ignore_case(machine.architecture, x64); });
}

bool windows11_product_list_applies(const model::Machine& machine, std::string_view product_list) {
  if (!is_windows11_x64_client(machine)) return false;
  std::array<std::string_view, kPiecesPerProduct> triple;
  std::size_t filled = 0;
  while (true) {
    const std::size_t comma = product_list.find(',');
    // Pieces after a comma usually start with a space, which the exact comparisons would not
    // accept. On the last piece the comma is npos, so substr takes all that remains.
    triple[filled++] = base::trim_white_space(product_list.substr(0, comma));
    if (filled == kPiecesPerProduct) {
      const auto lowest_build = servicing_triple_build(triple);
      // "Windows 11 Client, version 24H2 and later, Servicing Drivers" gives 26100, which builds
      // 26100 and 26200 reach but 22631 does not. A triple that fails does not end the search.
      if (lowest_build && *lowest_build <= machine.build) return true;
      filled = 0;
    }
    // One or two pieces left over at the end never form a triple and are ignored.
    if (comma == std::string_view::npos) return false;
    product_list.remove_prefix(comma + 1);
  }
}

namespace intel_npu {

bool base_id_matches(std::string_view pci_hardware_id) {
  const std::size_t first = pci_hardware_id.find('&');
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : pci_hardware_id.find('&', first + 1);
  // "PCI\VEN_8086&DEV_7D1D&SUBSYS_00000000" is cut to its first 21 characters, which match.
  // Without a second '&' the position is npos and the whole ID is compared.
  return is_intel_npu_pci_id(pci_hardware_id.substr(0, second));
}

}  // namespace intel_npu
}  // namespace quillet::hardware_queries
