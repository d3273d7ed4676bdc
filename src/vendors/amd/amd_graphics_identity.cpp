/*
 * Decides which AMD graphics hardware the inventory proves to be present by matching device
 * records against fixed tables. The integrated path goes from the processor's name to its table
 * row, from the row's series to a processor ID and a graphics prefix, and from there to a single
 * display device. The card path starts at the PCI device digits in the hardware IDs and ends at
 * one table row. Both paths pick a candidate by a loose test first and check it strictly
 * afterwards, so a second loose match refuses the result even if that second device would fail the
 * strict checks. The size limits and the machine test come before either search for a graphics
 * device.
 */
#include "vendors/amd/amd_graphics_identity.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/ascii.h"

namespace quillet::vendors::amd {
namespace {

using base::ascii_lower;
using base::ascii_upper;
using base::equal_ignore_ascii_case;

// The device digits are matched against upper-cased hardware IDs, so a row written in lower case
// would never match. The name is also a lookup key and becomes part of the support page address,
// as does the series, so changing either changes that address.
constexpr std::array<RadeonProduct, 13> kRadeonProducts{{
    {"7550", "AMD Radeon RX 9070 XT", "9070", "RX 9070 / 9070 XT / 9070 GRE", "9000"},
    {"7590", "AMD Radeon RX 9060 XT", "9060", "RX 9050 / 9060 XT", "9000"},
    {"744C", "AMD Radeon RX 7900 XTX", "7900", "RX 7900 XT / 7900 XTX / 7900 GRE", "7000"},
    {"747E", "AMD Radeon RX 7800 XT", "7800", "RX 7700 XT / 7800 XT", "7000"},
    {"7480", "AMD Radeon RX 7600", "7600", "RX 7600 / 7600 XT", "7000"},
    {"73BF", "AMD Radeon RX 6800", "6800", "RX 6800 / 6800 XT / 6900 XT", "6000"},
    {"73AF", "AMD Radeon RX 6900 XT", "6900", "RX 6900 XT", "6000"},
    {"73DF", "AMD Radeon RX 6700 XT", "6700", "RX 6700 / 6700 XT / 6750 XT", "6000"},
    {"73FF", "AMD Radeon RX 6600", "6600", "RX 6600 / 6600 XT", "6000"},
    {"73EF", "AMD Radeon RX 6650 XT", "6600", "RX 6650 XT", "6000"},
    {"743F", "AMD Radeon RX 6500 XT", "6500", "RX 6400 / 6500 XT", "6000"},
    {"731F", "AMD Radeon RX 5700 XT", "5700", "RX 5600 XT / 5700 / 5700 XT", "5000"},
    {"7340", "AMD Radeon RX 5500 XT", "5500", "RX 5500 / 5500 XT", "5000"},
}};

// The core count is part of the match: a row is recognised only by its name followed by the count,
// as in "AMD Ryzen 5 7600 6-Core Processor". The series must have a row in kRyzenIdentities, or
// the processor is not identified.
constexpr std::array<RyzenDesktopProcessor, 19> kRyzenProcessors{{
    {"AMD Ryzen 5 7600", 6, "7000"},     {"AMD Ryzen 5 7600X", 6, "7000"},    {"AMD Ryzen 5 7600X3D", 6, "7000"},
    {"AMD Ryzen 7 7700", 8, "7000"},     {"AMD Ryzen 7 7700X", 8, "7000"},    {"AMD Ryzen 7 7800X3D", 8, "7000"},
    {"AMD Ryzen 9 7900", 12, "7000"},    {"AMD Ryzen 9 7900X", 12, "7000"},   {"AMD Ryzen 9 7900X3D", 12, "7000"},
    {"AMD Ryzen 9 7950X", 16, "7000"},   {"AMD Ryzen 9 7950X3D", 16, "7000"}, {"AMD Ryzen 5 9600X", 6, "9000"},
    {"AMD Ryzen 7 9700X", 8, "9000"},    {"AMD Ryzen 7 9800X3D", 8, "9000"},  {"AMD Ryzen 7 9850X3D", 8, "9000"},
    {"AMD Ryzen 9 9900X", 12, "9000"},   {"AMD Ryzen 9 9900X3D", 12, "9000"}, {"AMD Ryzen 9 9950X", 16, "9000"},
    {"AMD Ryzen 9 9950X3D", 16, "9000"},
}};

// One row for each series, shared by all processors of that series. The graphics prefix must stay
// upper case because it is compared with upper-cased IDs, while the processor ID is compared
// without regard to case.
constexpr std::array<RyzenGraphicsIdentity, 2> kRyzenIdentities{{
    {"7000", "ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97", "PCI\\VEN_1002&DEV_164E"},
    {"9000", "ACPI\\AuthenticAMD_-_AMD64_Family_26_Model_68", "PCI\\VEN_1002&DEV_13C0"},
}};

constexpr std::array<std::string_view, 4> kAmdProviders{"AMD", "Advanced Micro Devices", "Advanced Micro Devices, Inc",
                                                        "Advanced Micro Devices, Inc."};
// These builds are matched exactly, so a new Windows release is refused until its build is added
// here.
constexpr std::array<std::uint32_t, 5> kSupportedBuilds{22000, 22621, 22631, 26100, 26200};
// Both ends of the preview range are included: 26300 and 26399 pass, 26299 and 26400 do not.
constexpr std::uint32_t kFirstPreviewBuild = 26300;
constexpr std::uint32_t kLastPreviewBuild = 26399;
constexpr std::uint32_t kNoDriverInstalledProblem = 28;
constexpr std::string_view kRadeonPrefix = "PCI\\VEN_1002&DEV_";
constexpr std::string_view kBatteryHardwareId = "acpi\\pnp0c0a";
constexpr std::string_view kIntegratedGraphicsName = "AMD Radeon(TM) Graphics";
constexpr std::size_t kRevisionDigits = 2;
constexpr std::size_t kSubsystemDigits = 8;

// Bytes outside ASCII fail whether char is signed or not: they are either negative or above 0x7E.
// Empty text passes, so callers that need content test for it themselves.
bool is_printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool hex_digits(std::string_view text, std::size_t length) { return base::is_hex_any_case(text, length); }

// An identifier that addresses exactly this present device.
bool has_unique_identifier(const model::Device& device, std::span<const model::Device> devices) {
  // The device is told apart from the others by its address, so the caller must pass an element of
  // the span itself. A copy would meet its own original and count as a duplicate. Devices that are
  // not present may share the identifier.
  if (device.id.empty() || device.id.size() > kMaxGraphicsDeviceIdBytes || !is_printable(device.id)) return false;
  return std::ranges::none_of(devices, [&](const model::Device& other) {
    return &other != &device && other.present && equal_ignore_ascii_case(other.id, device.id);
  });
}

// Every hardware ID names the prefix alone or with a suffix of known parts.
bool hardware_ids_fit(const model::Device& device, std::string_view prefix) {
  // One ID that does not fit refuses the whole device. The character after the prefix must be "&",
  // so an ID with a fifth digit after DEV_7480 does not pass as that device. An empty list passes
  // here; both callers have already found a matching ID.
  return std::ranges::all_of(device.hardware_ids, [&](const std::string& id) {
    if (id.size() > kMaxGraphicsHardwareIdBytes || !is_printable(id)) return false;
    const std::string upper = ascii_upper(id);
    if (upper == prefix) return true;
    return upper.size() > prefix.size() && upper.starts_with(prefix) && upper[prefix.size()] == '&' &&
           is_amd_pci_id_suffix(std::string_view(upper).substr(prefix.size() + 1));
  });
}

// Looser than hardware_ids_fit: one matching ID is enough and anything may follow the "&". It
// selects candidates, so a device with an unusual suffix still counts towards ambiguity before the
// strict test refuses it.
bool names_prefix(const model::Device& device, std::string_view prefix) {
  return std::ranges::any_of(device.hardware_ids, [&](const std::string& id) {
    const std::string upper = ascii_upper(id);
    return upper == prefix ||
           (upper.starts_with(prefix) && upper.size() > prefix.size() && upper[prefix.size()] == '&');
  });
}

// The processor decides which graphics prefix to look for, so without an identified processor no
// display device is considered, whatever its own name says.
std::optional<AmdGraphicsProduct> find_integrated_graphics(const model::Inventory& inventory) {
  const auto processor = identify_ryzen_desktop_processor(inventory.devices);
  if (!processor) return std::nullopt;
  const auto identity = ryzen_graphics_identity(processor->name);
  if (!identity) return std::nullopt;
  const std::string_view prefix = identity->graphics_prefix;
  const model::Device* candidate = nullptr;
  for (const model::Device& device : inventory.devices) {
    if (!device.present || !equal_ignore_ascii_case(device.device_class, "display") || !names_prefix(device, prefix))
      continue;
    // A second match makes the choice ambiguous, so neither device is reported.
    if (candidate != nullptr) return std::nullopt;
    candidate = &device;
  }
  if (candidate == nullptr) return std::nullopt;
  const model::Device& device = *candidate;
  // These checks run on the chosen device after the loop rather than as filters inside it. As
  // filters they would let one of two matching devices drop out and the other be accepted.
  const bool accepted = device.problem_code == 0 && device.is_signed == true &&
                        has_unique_identifier(device, inventory.devices) &&
                        device.hardware_ids.size() <= kMaxGraphicsHardwareIds &&
                        base::trim_ascii_white_space(device.name) == kIntegratedGraphicsName &&
                        has_amd_provider(device) && hardware_ids_fit(device, prefix);
  if (!accepted) return std::nullopt;
  // The device is copied into the result, and the product name views a string literal in the
  // processor table, so the result does not depend on the inventory staying alive.
  return AmdGraphicsProduct{.device = device, .product_name = processor->name, .radeon = std::nullopt};
}

// Only the start of an ID is compared, and the first row that matches wins. What follows the
// digits is left to hardware_ids_fit. The device class is not looked at here, since a card without
// a driver may not be listed as a display device.
std::optional<RadeonProduct> radeon_row_of(const model::Device& device) {
  for (const RadeonProduct& row : kRadeonProducts) {
    const std::string prefix = std::string(kRadeonPrefix) + std::string(row.pci_device);
    const bool matches = std::ranges::any_of(
        device.hardware_ids, [&](const std::string& id) { return ascii_upper(id).starts_with(prefix); });
    if (matches) return row;
  }
  return std::nullopt;
}

// The driver states a card is checked in: none yet, Windows' basic display
// driver, or a signed consumer AMD driver.
bool has_checked_driver_state(const model::Device& device) {
  const bool display = equal_ignore_ascii_case(device.device_class, "display");
  // Without a provider only the "no driver installed" problem code is accepted, and the class is
  // not tested. The other two states need problem code 0 and the display class.
  if (!device.provider) return device.problem_code == kNoDriverInstalledProblem;
  if (*device.provider == "Microsoft") return device.problem_code == 0 && display;
  if (has_amd_provider(device)) {
    // The name is upper-cased first, so "Radeon Pro W" and "Radeon PRO W" are both refused. The
    // spaces on both sides keep the test from matching letters inside a longer word.
    return device.problem_code == 0 && display && device.is_signed == true &&
           ascii_upper(device.name).find(" PRO ") == std::string::npos;
  }
  return false;
}

std::optional<AmdGraphicsProduct> find_radeon_card(const model::Inventory& inventory) {
  const auto battery = [](const model::Device& device) {
    return device.present && std::ranges::any_of(device.hardware_ids, [](const std::string& id) {
             return equal_ignore_ascii_case(id, kBatteryHardwareId);
           });
  };
  // One present battery device rules out a card for the whole machine, because the card table is
  // meant for desktop hardware. The integrated search does not apply this rule.
  if (std::ranges::any_of(inventory.devices, battery)) return std::nullopt;
  // The caller's own machine test guards only the integrated search, so the card search has to
  // repeat it.
  if (!is_supported_amd_graphics_machine(inventory)) return std::nullopt;
  const model::Device* candidate = nullptr;
  std::optional<RadeonProduct> row;
  for (const model::Device& device : inventory.devices) {
    if (!device.present) continue;
    auto found = radeon_row_of(device);
    if (!found) continue;
    // Two present devices that match the table refuse the result, even when both are the same
    // model.
    if (candidate != nullptr) return std::nullopt;
    candidate = &device;
    row = found;
  }
  if (candidate == nullptr) return std::nullopt;
  const model::Device& device = *candidate;
  const std::string prefix = std::string(kRadeonPrefix) + std::string(row->pci_device);
  // At least one ID must be exactly the prefix and a class code, with no revision or subsystem
  // part. For an RX 7600 that is "PCI\VEN_1002&DEV_7480&CC_0300" or the same with CC_030000, the
  // PCI class of a VGA display controller.
  const bool has_class_code = std::ranges::any_of(device.hardware_ids, [&](const std::string& id) {
    const std::string upper = ascii_upper(id);
    return upper == prefix + "&CC_0300" || upper == prefix + "&CC_030000";
  });
  if (!has_checked_driver_state(device) || !has_unique_identifier(device, inventory.devices) || !has_class_code ||
      !hardware_ids_fit(device, prefix)) {
    return std::nullopt;
  }
  return AmdGraphicsProduct{.device = device, .product_name = row->name, .radeon = row};
}

}  // namespace

// Both spans view constant tables that live as long as the program, so callers may keep them.
std::span<const RadeonProduct> radeon_products() { return kRadeonProducts; }
std::span<const RyzenDesktopProcessor> ryzen_desktop_processors() { return kRyzenProcessors; }

// The size limits come first so that the later scans, and the lower-casing of the OS name, work on
// bounded input. An empty manufacturer passes, while an empty OS name fails because it lacks
// "windows 11".
bool is_supported_amd_graphics_machine(const model::Inventory& inventory) {
  if (inventory.devices.size() > kMaxGraphicsInventoryDevices) return false;
  if (std::ranges::any_of(inventory.devices,
                          [](const model::Device& d) { return d.hardware_ids.size() > kMaxGraphicsHardwareIds; })) {
    return false;
  }
  const model::Machine& machine = inventory.machine;
  if (!equal_ignore_ascii_case(machine.architecture, "x64")) return false;
  if (machine.os.size() > kMaxGraphicsOsNameBytes) return false;
  const std::string os = ascii_lower(machine.os);
  // Both words are searched for anywhere in the name, so "Microsoft Windows 11 Pro" passes and a
  // name that also contains "server" does not.
  if (os.find("windows 11") == std::string::npos || os.find("server") != std::string::npos) return false;
  const bool build_supported = std::ranges::find(kSupportedBuilds, machine.build) != kSupportedBuilds.end() ||
                               (machine.build >= kFirstPreviewBuild && machine.build <= kLastPreviewBuild);
  if (!build_supported) return false;
  return ascii_lower(machine.manufacturer).find("apple") == std::string::npos;
}

// Windows lists a processor device for each logical processor, so several entries are normal. The
// first one selects the table row, and then all of them must agree with it in name and hardware
// ID.
std::optional<RyzenDesktopProcessor> identify_ryzen_desktop_processor(std::span<const model::Device> devices) {
  // The limits are tested here as well because this function can be called without the machine
  // test.
  if (devices.size() > kMaxGraphicsInventoryDevices) return std::nullopt;
  std::vector<const model::Device*> processors;
  for (const model::Device& device : devices) {
    if (device.present && equal_ignore_ascii_case(device.device_class, "processor")) processors.push_back(&device);
  }
  if (processors.empty() || processors.size() > kMaxGraphicsProcessors) return std::nullopt;
  const std::string_view name = base::trim_ascii_white_space(processors.front()->name);
  const auto row = std::ranges::find_if(kRyzenProcessors, [&](const RyzenDesktopProcessor& candidate) {
    // The whole trimmed name must be equal, including case: "AMD Ryzen 7 7800X3D 8-Core Processor"
    // matches its row, but the same name without the core count does not.
    return name == std::string(candidate.name) + " " + std::to_string(candidate.cores) + "-Core Processor";
  });
  if (row == kRyzenProcessors.end()) return std::nullopt;
  const auto identity = ryzen_graphics_identity(row->name);
  if (!identity) return std::nullopt;
  // The hardware ID backs up the name, which alone would not be enough. An entry with no hardware
  // IDs, or with too many, refuses the processor as a whole.
  const bool consistent = std::ranges::all_of(processors, [&](const model::Device* processor) {
    return base::trim_ascii_white_space(processor->name) == name && !processor->hardware_ids.empty() &&
           processor->hardware_ids.size() <= kMaxGraphicsHardwareIds &&
           std::ranges::any_of(processor->hardware_ids, [&](const std::string& id) {
             return equal_ignore_ascii_case(id, identity->processor_hardware_id);
           });
  });
  if (!consistent) return std::nullopt;
  return *row;
}

// Looks up twice, from name to series and from series to identity. "AMD Ryzen 7 9700X" gives
// series 9000 and so the prefix ending in DEV_13C0. The name is the table's short form, without
// the core count.
std::optional<RyzenGraphicsIdentity> ryzen_graphics_identity(std::string_view processor_name) {
  const auto row = std::ranges::find(kRyzenProcessors, processor_name, &RyzenDesktopProcessor::name);
  if (row == kRyzenProcessors.end()) return std::nullopt;
  const auto identity = std::ranges::find(kRyzenIdentities, row->series, &RyzenGraphicsIdentity::series);
  if (identity == kRyzenIdentities.end()) return std::nullopt;
  return *identity;
}

// The match is exact and case-sensitive, on the table's product name and not on the listing or
// model number.
std::optional<RadeonProduct> find_radeon_product(std::string_view product_name) {
  const auto row = std::ranges::find(kRadeonProducts, product_name, &RadeonProduct::name);
  if (row == kRadeonProducts.end()) return std::nullopt;
  return *row;
}

bool has_amd_provider(const model::Device& device) {
  return device.provider && std::ranges::find(kAmdProviders, *device.provider) != kAmdProviders.end();
}

// Keys are compared in upper case only, so callers upper-case the ID first. For
// "SUBSYS_12345678&REV_C8" the first part ends at the "&" at 15, the second starts at 16 and has
// no "&" after it, so the text is accepted. The parts may come in any order.
bool is_amd_pci_id_suffix(std::string_view text) {
  std::vector<std::string_view> seen;
  for (std::size_t start = 0;;) {
    const std::size_t amp = text.find('&', start);
    const std::string_view part = text.substr(start, amp == text.npos ? text.npos : amp - start);
    const std::size_t underscore = part.find('_');
    // This also refuses empty text, a doubled "&" and a trailing "&", since each of them leaves an
    // empty part.
    if (underscore == part.npos) return false;
    const std::string_view key = part.substr(0, underscore);
    const std::string_view value = part.substr(underscore + 1);
    const bool accepted = (key == "CC" && (value == "0300" || value == "030000")) ||
                          (key == "REV" && hex_digits(value, kRevisionDigits)) ||
                          (key == "SUBSYS" && hex_digits(value, kSubsystemDigits));
    if (!accepted || std::ranges::find(seen, key) != seen.end()) return false;
    seen.push_back(key);
    if (amp == text.npos) return true;
    start = amp + 1;
  }
}

std::vector<AmdGraphicsProduct> identify_amd_graphics_products(const model::Inventory& inventory) {
  std::vector<AmdGraphicsProduct> products;
  // The integrated search does not test the machine itself, so it is guarded here. A failure in
  // one search does not discard what the other finds.
  if (is_supported_amd_graphics_machine(inventory)) {
    if (auto integrated = find_integrated_graphics(inventory)) products.push_back(std::move(*integrated));
  }
  if (auto card = find_radeon_card(inventory)) products.push_back(std::move(*card));
  return products;
}

}  // namespace quillet::vendors::amd
