/*
 * Recognizes GeForce cards in a device inventory and maps the Windows build to the name NVIDIA
 * uses for that system. A device's hardware IDs are reduced to one PCI device ID, which is looked
 * up in a fixed table; the reported name must then agree with the row, unless the card runs on
 * Microsoft's driver or has none. check_gpu_identity is the looser test, asking just for an NVIDIA
 * display device without consulting the table. reviewed_geforce_models joins both halves: a
 * covered Windows build and at least one recognized desktop card from the reviewed list. Doubtful
 * input gives an empty result, false or an error, not a best guess.
 */
#include "vendors/nvidia/geforce_identity.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kRtx20 = "GeForce RTX 20 Series";
constexpr std::string_view kGtx16 = "GeForce 16 Series";
constexpr std::string_view kRtx30 = "GeForce RTX 30 Series";
constexpr std::string_view kRtx40 = "GeForce RTX 40 Series";
constexpr std::string_view kRtx50 = "GeForce RTX 50 Series";
constexpr std::string_view kGtx10 = "GeForce 10 Series";
// The word "Notebooks" in these three names is read by code: reviewed_geforce_models searches the
// series name for it, and is_notebook_series tests the ending. Rewording it can change which cards
// are accepted.
constexpr std::string_view kRtx30Notebooks = "GeForce RTX 30 Series (Notebooks)";
constexpr std::string_view kRtx40Notebooks = "GeForce RTX 40 Series (Notebooks)";
constexpr std::string_view kRtx50Notebooks = "GeForce RTX 50 Series (Notebooks)";

// One row per PCI device ID under vendor 10DE.
constexpr std::array<GpuIdentity, 142> kGpus{{
    {"1E04", "GeForce RTX 2080 Ti", kRtx20},
    {"1E07", "GeForce RTX 2080 Ti", kRtx20},
    {"1E81", "GeForce RTX 2080 SUPER", kRtx20},
    {"1E82", "GeForce RTX 2080", kRtx20},
    {"1E87", "GeForce RTX 2080", kRtx20},
    {"1E84", "GeForce RTX 2070 SUPER", kRtx20},
    {"1EC2", "GeForce RTX 2070 SUPER", kRtx20},
    {"1EC7", "GeForce RTX 2070 SUPER", kRtx20},
    {"1E89", "GeForce RTX 2060", kRtx20},
    {"1F08", "GeForce RTX 2060", kRtx20},
    {"1F03", "GeForce RTX 2060", kRtx20},
    {"1F02", "GeForce RTX 2070", kRtx20},
    {"1F07", "GeForce RTX 2070", kRtx20},
    {"1F06", "GeForce RTX 2060 SUPER", kRtx20},
    {"1F42", "GeForce RTX 2060 SUPER", kRtx20},
    {"1F47", "GeForce RTX 2060 SUPER", kRtx20},
    {"1F0A", "GeForce GTX 1650", kGtx16},
    {"1F82", "GeForce GTX 1650", kGtx16},
    {"2188", "GeForce GTX 1650", kGtx16},
    {"2182", "GeForce GTX 1660 Ti", kGtx16},
    {"2184", "GeForce GTX 1660", kGtx16},
    {"2187", "GeForce GTX 1650 SUPER", kGtx16},
    {"21C4", "GeForce GTX 1660 SUPER", kGtx16},
    {"1F09", "GeForce GTX 1660 SUPER", kGtx16},
    {"1F83", "GeForce GTX 1630", kGtx16},
    {"2203", "GeForce RTX 3090 Ti", kRtx30},
    {"2204", "GeForce RTX 3090", kRtx30},
    {"2206", "GeForce RTX 3080", kRtx30},
    {"220A", "GeForce RTX 3080", kRtx30},
    {"2216", "GeForce RTX 3080", kRtx30},
    {"2207", "GeForce RTX 3070 Ti", kRtx30},
    {"2482", "GeForce RTX 3070 Ti", kRtx30},
    {"248C", "GeForce RTX 3070 Ti", kRtx30},
    {"2208", "GeForce RTX 3080 Ti", kRtx30},
    {"2205", "GeForce RTX 3080 Ti", kRtx30},
    {"2484", "GeForce RTX 3070", kRtx30},
    {"2488", "GeForce RTX 3070", kRtx30},
    {"248D", "GeForce RTX 3070", kRtx30},
    {"24C8", "GeForce RTX 3070", kRtx30},
    {"2486", "GeForce RTX 3060 Ti", kRtx30},
    {"2414", "GeForce RTX 3060 Ti", kRtx30},
    {"2489", "GeForce RTX 3060 Ti", kRtx30},
    {"248E", "GeForce RTX 3060 Ti", kRtx30},
    {"24C9", "GeForce RTX 3060 Ti", kRtx30},
    {"2487", "GeForce RTX 3060", kRtx30},
    {"2503", "GeForce RTX 3060", kRtx30},
    {"2504", "GeForce RTX 3060", kRtx30},
    {"24C7", "GeForce RTX 3060", kRtx30},
    {"2501", "GeForce RTX 3060", kRtx30},
    {"2509", "GeForce RTX 3060", kRtx30},
    {"2544", "GeForce RTX 3060", kRtx30},
    {"2507", "GeForce RTX 3050", kRtx30},
    {"2582", "GeForce RTX 3050", kRtx30},
    {"2584", "GeForce RTX 3050", kRtx30},
    {"2508", "GeForce RTX 3050", kRtx30},
    {"2684", "GeForce RTX 4090", kRtx40},
    {"2685", "GeForce RTX 4090 D", kRtx40},
    {"2702", "GeForce RTX 4080 SUPER", kRtx40},
    {"2703", "GeForce RTX 4080 SUPER", kRtx40},
    {"2704", "GeForce RTX 4080", kRtx40},
    {"2705", "GeForce RTX 4070 Ti SUPER", kRtx40},
    {"2689", "GeForce RTX 4070 Ti SUPER", kRtx40},
    {"2709", "GeForce RTX 4070", kRtx40},
    {"2786", "GeForce RTX 4070", kRtx40},
    {"2782", "GeForce RTX 4070 Ti", kRtx40},
    {"2783", "GeForce RTX 4070 SUPER", kRtx40},
    {"2788", "GeForce RTX 4060 Ti", kRtx40},
    {"2803", "GeForce RTX 4060 Ti", kRtx40},
    {"2805", "GeForce RTX 4060 Ti", kRtx40},
    {"2808", "GeForce RTX 4060", kRtx40},
    {"2882", "GeForce RTX 4060", kRtx40},
    {"2B85", "GeForce RTX 5090", kRtx50},
    {"2B87", "GeForce RTX 5090 D", kRtx50},
    {"2B8C", "GeForce RTX 5090 D v2", kRtx50},
    {"2C02", "GeForce RTX 5080", kRtx50},
    {"2C05", "GeForce RTX 5070 Ti", kRtx50},
    {"2D04", "GeForce RTX 5060 Ti", kRtx50},
    {"2D05", "GeForce RTX 5060", kRtx50},
    {"2F06", "GeForce RTX 5060", kRtx50},
    {"2D83", "GeForce RTX 5050", kRtx50},
    {"2F04", "GeForce RTX 5070", kRtx50},
    {"2C09", "GeForce RTX 5070", kRtx50},
    {"1C83", "GeForce GTX 1050", kGtx10},
    {"1C81", "GeForce GTX 1050", kGtx10},
    {"1B06", "GeForce GTX 1080 Ti", kGtx10},
    {"1B80", "GeForce GTX 1080", kGtx10},
    {"1B81", "GeForce GTX 1070", kGtx10},
    {"1B82", "GeForce GTX 1070 Ti", kGtx10},
    {"1C82", "GeForce GTX 1050 Ti", kGtx10},
    {"1B83", "GeForce GTX 1060", kGtx10},
    {"1B84", "GeForce GTX 1060", kGtx10},
    {"1C02", "GeForce GTX 1060", kGtx10},
    {"1C03", "GeForce GTX 1060", kGtx10},
    {"1C04", "GeForce GTX 1060", kGtx10},
    {"1C06", "GeForce GTX 1060", kGtx10},
    {"1D01", "GeForce GT 1030", kGtx10},
    {"1D02", "GeForce GT 1010", kGtx10},
    {"2420", "GeForce RTX 3080 Ti Laptop GPU", kRtx30Notebooks},
    {"2460", "GeForce RTX 3080 Ti Laptop GPU", kRtx30Notebooks},
    {"249C", "GeForce RTX 3080 Laptop GPU", kRtx30Notebooks},
    {"24DC", "GeForce RTX 3080 Laptop GPU", kRtx30Notebooks},
    {"249D", "GeForce RTX 3070 Laptop GPU", kRtx30Notebooks},
    {"24DD", "GeForce RTX 3070 Laptop GPU", kRtx30Notebooks},
    {"24A0", "GeForce RTX 3070 Ti Laptop GPU", kRtx30Notebooks},
    {"24E0", "GeForce RTX 3070 Ti Laptop GPU", kRtx30Notebooks},
    {"2520", "GeForce RTX 3060 Laptop GPU", kRtx30Notebooks},
    {"2521", "GeForce RTX 3060 Laptop GPU", kRtx30Notebooks},
    {"2560", "GeForce RTX 3060 Laptop GPU", kRtx30Notebooks},
    {"2561", "GeForce RTX 3060 Laptop GPU", kRtx30Notebooks},
    {"25A0", "GeForce RTX 3050 Ti Laptop GPU", kRtx30Notebooks},
    {"2523", "GeForce RTX 3050 Ti Laptop GPU", kRtx30Notebooks},
    {"2563", "GeForce RTX 3050 Ti Laptop GPU", kRtx30Notebooks},
    {"25E0", "GeForce RTX 3050 Ti Laptop GPU", kRtx30Notebooks},
    {"25A2", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"25A5", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"25E2", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"25E5", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"25AB", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"25AC", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"25EC", "GeForce RTX 3050 Laptop GPU", kRtx30Notebooks},
    {"2717", "GeForce RTX 4090 Laptop GPU", kRtx40Notebooks},
    {"2757", "GeForce RTX 4090 Laptop GPU", kRtx40Notebooks},
    {"27A0", "GeForce RTX 4080 Laptop GPU", kRtx40Notebooks},
    {"27E0", "GeForce RTX 4080 Laptop GPU", kRtx40Notebooks},
    {"2820", "GeForce RTX 4070 Laptop GPU", kRtx40Notebooks},
    {"2860", "GeForce RTX 4070 Laptop GPU", kRtx40Notebooks},
    {"28A0", "GeForce RTX 4060 Laptop GPU", kRtx40Notebooks},
    {"28E0", "GeForce RTX 4060 Laptop GPU", kRtx40Notebooks},
    {"28A1", "GeForce RTX 4050 Laptop GPU", kRtx40Notebooks},
    {"28E1", "GeForce RTX 4050 Laptop GPU", kRtx40Notebooks},
    {"2C18", "GeForce RTX 5090 Laptop GPU", kRtx50Notebooks},
    {"2C58", "GeForce RTX 5090 Laptop GPU", kRtx50Notebooks},
    {"2C19", "GeForce RTX 5080 Laptop GPU", kRtx50Notebooks},
    {"2C59", "GeForce RTX 5080 Laptop GPU", kRtx50Notebooks},
    {"2F18", "GeForce RTX 5070 Ti Laptop GPU", kRtx50Notebooks},
    {"2F58", "GeForce RTX 5070 Ti Laptop GPU", kRtx50Notebooks},
    {"2D18", "GeForce RTX 5070 Laptop GPU", kRtx50Notebooks},
    {"2D58", "GeForce RTX 5070 Laptop GPU", kRtx50Notebooks},
    {"2D19", "GeForce RTX 5060 Laptop GPU", kRtx50Notebooks},
    {"2D59", "GeForce RTX 5060 Laptop GPU", kRtx50Notebooks},
    {"2D98", "GeForce RTX 5050 Laptop GPU", kRtx50Notebooks},
    {"2DD8", "GeForce RTX 5050 Laptop GPU", kRtx50Notebooks},
}};

// A further name accepted for one device ID, beside the product name in its table row.
struct GpuAlias {
  std::string_view device_id;
  std::string_view accepted_name;
};

// An alias holds for its own ID only. A 1C03 card may report "GeForce GTX 1060 6GB", while the
// same name on 1C02 is refused because that ID lists the 3GB form. The caller still gets the table
// row, so the product name returned is "GeForce GTX 1060" either way.
constexpr std::array<GpuAlias, 10> kAliases{{
    {"1B83", "GeForce GTX 1060 6GB"},
    {"1B84", "GeForce GTX 1060 3GB"},
    {"1C02", "GeForce GTX 1060 3GB"},
    {"1C03", "GeForce GTX 1060 6GB"},
    {"1C04", "GeForce GTX 1060 5GB"},
    {"1C06", "GeForce GTX 1060 6GB"},
    {"2508", "GeForce RTX 3050 OEM"},
    {"25AB", "GeForce RTX 3050 4GB Laptop GPU"},
    {"25AC", "GeForce RTX 3050 6GB Laptop GPU"},
    {"25EC", "GeForce RTX 3050 6GB Laptop GPU"},
}};

// Compared exactly, case included, with the product name of a table row, so an entry must be
// spelled as it is there. The GeForce 10 Series models are not listed: such a card can be
// identified and still not count as reviewed.
constexpr std::array<std::string_view, 42> kReviewedModels{
    "GeForce GTX 1630",     "GeForce GTX 1650",       "GeForce GTX 1650 SUPER",    "GeForce GTX 1660",
    "GeForce GTX 1660 SUPER", "GeForce GTX 1660 Ti",  "GeForce RTX 2060",          "GeForce RTX 2060 SUPER",
    "GeForce RTX 2070",     "GeForce RTX 2070 SUPER", "GeForce RTX 2080",          "GeForce RTX 2080 SUPER",
    "GeForce RTX 2080 Ti",  "GeForce RTX 3050",       "GeForce RTX 3060",          "GeForce RTX 3060 Ti",
    "GeForce RTX 3070",     "GeForce RTX 3070 Ti",    "GeForce RTX 3080",          "GeForce RTX 3080 Ti",
    "GeForce RTX 3090",     "GeForce RTX 3090 Ti",    "GeForce RTX 4060",          "GeForce RTX 4060 Ti",
    "GeForce RTX 4070",     "GeForce RTX 4070 SUPER", "GeForce RTX 4070 Ti",       "GeForce RTX 4070 Ti SUPER",
    "GeForce RTX 4080",     "GeForce RTX 4080 SUPER", "GeForce RTX 4090",          "GeForce RTX 4090 D",
    "GeForce RTX 5050",     "GeForce RTX 5060",       "GeForce RTX 5060 Ti",       "GeForce RTX 5070",
    "GeForce RTX 5070 Ti",  "GeForce RTX 5080",       "GeForce RTX 5090",          "GeForce RTX 5090 D",
    "GeForce RTX 5090 D v2", "TITAN RTX"};

// Both ends are inclusive, so a single build is written with first equal to last.
struct BuildRange {
  std::uint32_t first;
  std::uint32_t last;
  std::string_view nvidia_name;
};

constexpr std::string_view kWindows10 = "Windows 10 64-bit";
constexpr std::string_view kWindows11 = "Windows 11";

// Builds between the rows are refused, not rounded to a neighbour: 19044 gives Windows 10 64-bit
// and 26350 gives Windows 11, but 22630 matches nothing.
constexpr std::array<BuildRange, 7> kBuilds{{
    {19041, 19045, kWindows10},
    {22000, 22000, kWindows11},
    {22621, 22621, kWindows11},
    {22631, 22631, kWindows11},
    {26100, 26100, kWindows11},
    {26200, 26200, kWindows11},
    {26300, 26399, kWindows11},
}};

constexpr std::string_view kGpuDeviceIdPrefix = "PCI\\VEN_10DE&DEV_";
constexpr std::string_view kNvidiaVendorPrefix = "PCI\\VEN_10DE&";
// Matched anywhere in a hardware ID. PCI base class 03 is the display controllers, so longer forms
// such as CC_0300 and CC_0302 match as well.
constexpr std::string_view kDisplayClassCode = "&CC_03";
constexpr std::size_t kPciDeviceIdDigits = 4;
// The Device Manager code for a device whose drivers are not installed.
constexpr std::uint32_t kNoDriverProblem = 28;

bool is_display_class(const model::Device& device) { return base::equal_ignore_ascii_case(device.device_class, "Display"); }

// The one NVIDIA PCI device ID the hardware IDs name, upper case.
std::optional<std::string> single_device_id(const model::Device& device) {
  // Holds the ID seen so far, so that later hardware IDs can be compared with it. It stays empty
  // when no entry has the NVIDIA prefix.
  std::optional<std::string> found;
  for (const std::string& id : device.hardware_ids) {
    // One overlong entry rejects the whole device, even if another entry has already given an ID.
    if (id.size() > kMaxGpuHardwareIdBytes) return std::nullopt;
    const std::string upper = base::ascii_upper(id);
    // Entries of other forms or vendors are passed over, since a hardware ID list may mix them
    // with the one sought.
    if (upper.size() <= kGpuDeviceIdPrefix.size() - 1 || !upper.starts_with(kGpuDeviceIdPrefix)) continue;
    std::string_view rest = std::string_view(upper).substr(kGpuDeviceIdPrefix.size());
    // Keeps the text up to the next '&': "PCI\VEN_10DE&DEV_2684&SUBSYS_..." leaves "2684". With no
    // '&' left, find returns npos and the whole remainder is kept.
    rest = rest.substr(0, rest.find('&'));
    // After the NVIDIA prefix a malformed ID is not skipped; it ends the search with no result.
    if (!base::is_hex_any_case(rest, kPciDeviceIdDigits)) return std::nullopt;
    // Windows usually lists several hardware IDs for one device, so a repeated ID is normal. Two
    // different ones leave the card ambiguous, and nothing is returned.
    if (found && *found != rest) return std::nullopt;
    // The copy is needed because rest views upper, which is destroyed at the end of this pass.
    found = std::string(rest);
  }
  return found;
}

}  // namespace

bool is_notebook_series(std::string_view series_name) { return series_name.ends_with(kNotebookSeriesSuffix); }

// Covers two states: a working display device whose provider is exactly "Microsoft", and a device
// with problem code 28 and no provider at all. The second state does not look at the device class,
// so a caller needs other evidence that it is a display: check_gpu_identity wants the PCI class
// code, geforce_name_for_device a row in the card table.
bool is_display_on_microsoft_driver(const model::Device& device) {
  if (device.problem_code == 0) return device.provider == "Microsoft" && is_display_class(device);
  return device.problem_code == kNoDriverProblem && !device.provider.has_value();
}

// Accepts a present NVIDIA display device whatever its model, and does not look at its name.
bool check_gpu_identity(const model::Device& device) {
  if (!device.present) return false;
  // Both flags gather over the whole list, so the class code and the vendor may come from
  // different hardware IDs of the same device.
  bool display_class_code = false;
  bool nvidia = false;
  for (const std::string& id : device.hardware_ids) {
    const std::string upper = base::ascii_upper(id);
    display_class_code = display_class_code || upper.find(kDisplayClassCode) != std::string::npos;
    nvidia = nvidia || upper.starts_with(kNvidiaVendorPrefix);
  }
  // A device of class Display passes whatever its problem code. The second half therefore matters
  // just for a device without a driver, which may not have that class yet and must show the
  // display code in its IDs.
  const bool display = is_display_class(device) || (is_display_on_microsoft_driver(device) && display_class_code);
  return display && nvidia;
}

// Trims first, so that a leading blank cannot hide the prefix: " NVIDIA GeForce RTX 4090 " becomes
// "GeForce RTX 4090". The prefix is matched with its case and removed once. The result views the
// caller's text and must not outlive it.
std::string_view normalize_nvidia_name(std::string_view name) {
  std::string_view trimmed = base::trim_ascii_white_space(name);
  if (trimmed.starts_with("NVIDIA ")) trimmed.remove_prefix(7);
  return trimmed;
}

// Returns the table row for a card, or nothing as soon as one test fails. The device ID picks the
// row and the reported name has to confirm it, except on Microsoft's driver or with no driver.
std::optional<GpuIdentity> geforce_name_for_device(const model::Device& device) {
  if (!device.present) return std::nullopt;
  const bool on_microsoft = is_display_on_microsoft_driver(device);
  // With any other driver the device must be of class Display and free of problems.
  if (!on_microsoft && (!is_display_class(device) || device.problem_code != 0)) return std::nullopt;
  // An absent instance ID is refused along with an overlong one, and the count limit applies
  // before the hardware IDs are walked.
  if (device.hardware_ids.size() > kMaxGpuHardwareIds || device.id.empty() ||
      device.id.size() > kMaxGpuInstanceIdBytes) {
    return std::nullopt;
  }
  const auto device_id = single_device_id(device);
  if (!device_id) return std::nullopt;
  // The search takes the first equal row and compares case, so table IDs must be unique and in
  // upper case, the form single_device_id returns.
  const auto row = std::ranges::find(kGpus, std::string_view(*device_id), &GpuIdentity::device_id);
  if (row == kGpus.end()) return std::nullopt;
  // The reported name is not consulted in this state, so the row rests on the device ID alone.
  // Notebook rows are refused here, though the same card passes below once its name agrees.
  if (on_microsoft) {
    if (is_notebook_series(row->series_name)) return std::nullopt;
    return *row;
  }
  const std::string_view name = normalize_nvidia_name(device.name);
  // Case is ignored, but the rest must match in full: ID 2684 passes as "NVIDIA GeForce RTX 4090"
  // and not with extra words after it.
  if (base::equal_ignore_ascii_case(name, row->product_name)) return *row;
  for (const GpuAlias& alias : kAliases) {
    if (alias.device_id == row->device_id && base::equal_ignore_ascii_case(name, alias.accepted_name)) return *row;
  }
  // A known ID under an unexpected name is treated as unrecognized; neither of the two is
  // preferred.
  return std::nullopt;
}

// Fails with one text when the machine is not a recognized x64 desktop Windows, and with another
// when it is but its build has no row. The name returned views a constant, so it stays valid after
// the inventory is gone.
Result<std::string_view> nvidia_os_name_for_build(const model::Inventory& inventory) {
  const model::Machine& machine = inventory.machine;
  const std::string os = base::ascii_lower(machine.os);
  // Manufacturer and model are checked for length only. The server test is needed because a server
  // edition can share its build number with a desktop release, which the build table cannot tell
  // apart.
  if (machine.manufacturer.size() > kMaxMachineTextBytes || machine.model.size() > kMaxMachineTextBytes ||
      machine.os.size() > kMaxMachineTextBytes || !base::equal_ignore_ascii_case(machine.architecture, "x64") ||
      os.find("windows") == std::string::npos || os.find("server") != std::string::npos) {
    return fail(kUnrecognizedWindowsText);
  }
  for (const BuildRange& range : kBuilds) {
    if (machine.build >= range.first && machine.build <= range.last) return range.nvidia_name;
  }
  return fail(kUncoveredBuildText);
}

// One qualifying device is enough; other devices, recognized or not, do not spoil the answer.
bool reviewed_geforce_models(const model::Inventory& inventory) {
  // An oversized inventory or an uncovered Windows gives false before a device is examined, and
  // the reason is dropped.
  if (inventory.devices.size() > kMaxNvidiaInventoryDevices || !nvidia_os_name_for_build(inventory)) return false;
  return std::ranges::any_of(inventory.devices, [](const model::Device& device) {
    const auto gpu = geforce_name_for_device(device);
    // The product name compared is the one from the table, so a card accepted through an alias
    // counts under its plain name: "GeForce RTX 3050 OEM" on ID 2508 is looked up as "GeForce RTX
    // 3050".
    return gpu && base::ascii_lower(gpu->series_name).find("notebook") == std::string::npos &&
           std::ranges::find(kReviewedModels, gpu->product_name) != kReviewedModels.end();
  });
}

}  // namespace quillet::vendors::nvidia
