#pragma once

// Which AMD graphics products this PC holds, decided from the inventory alone:
// the integrated graphics of a reviewed Ryzen desktop processor and one
// reviewed discrete Radeon card. Anything not recognised exactly, or found
// twice, is left unchecked rather than guessed at.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/scan/inventory.h"

namespace quillet::vendors::amd {

inline constexpr std::size_t kMaxGraphicsInventoryDevices = 20'000;
inline constexpr std::size_t kMaxGraphicsHardwareIds = 64;
inline constexpr std::size_t kMaxGraphicsOsNameBytes = 512;
inline constexpr std::size_t kMaxGraphicsProcessors = 128;
inline constexpr std::size_t kMaxGraphicsDeviceIdBytes = 2'048;
inline constexpr std::size_t kMaxGraphicsHardwareIdBytes = 512;

struct RadeonProduct {
  // Four upper-case hexadecimal digits under PCI vendor 1002.
  std::string_view pci_device;
  std::string_view name;
  // The number the release notes list the card's series under.
  std::string_view model;
  // The family shown to the user.
  std::string_view listing;
  std::string_view series;
};

struct RyzenDesktopProcessor {
  std::string_view name;
  unsigned cores = 0;
  std::string_view series;
};

struct RyzenGraphicsIdentity {
  std::string_view series;
  std::string_view processor_hardware_id;
  std::string_view graphics_prefix;
};

std::span<const RadeonProduct> radeon_products();
std::span<const RyzenDesktopProcessor> ryzen_desktop_processors();

struct AmdGraphicsProduct {
  model::Device device{};
  std::string_view product_name{};
  // Absent for the integrated graphics of a Ryzen processor.
  std::optional<RadeonProduct> radeon{};
};

// Integrated graphics first, then the card; at most two.
std::vector<AmdGraphicsProduct> identify_amd_graphics_products(const model::Inventory& inventory);

bool is_supported_amd_graphics_machine(const model::Inventory& inventory);
std::optional<RyzenDesktopProcessor> identify_ryzen_desktop_processor(std::span<const model::Device> devices);
std::optional<RyzenGraphicsIdentity> ryzen_graphics_identity(std::string_view processor_name);
std::optional<RadeonProduct> find_radeon_product(std::string_view product_name);
// Byte for byte one of AMD's four provider names.
bool has_amd_provider(const model::Device& device);
// The text after a device prefix and its "&": class code, revision and
// subsystem parts, each at most once.
bool is_amd_pci_id_suffix(std::string_view text);

}  // namespace quillet::vendors::amd
