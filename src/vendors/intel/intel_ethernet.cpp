/*
 * Decides whether the pinned Intel Ethernet archive suits a network device and, if so, builds the
 * offer for it. review_intel_ethernet_kit is the entry: match_intel_ethernet_adapters reads the
 * device's PCI IDs into one identity and finds its table row, ethernet_status weighs the installed
 * driver against that row, and a digest of kit, row, machine and device becomes the offer's ID.
 * The adapter table is fixed at compile time and sorted for binary search. Nothing here touches
 * the network, and an unsuitable device gives an empty result and not an error.
 */
#include "vendors/intel/intel_ethernet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/record.h"
#include "json/writer.h"
#include "vendors/intel/intel_hosts.h"
#include "vendors/intel/intel_offers.h"

namespace quillet::vendors::intel {
namespace {

// The five driver families of the bundle: every row of a family shares its
// INF, catalog, driver version and date.
struct Family {
  // Compared with the installed version, shown as the available one and hashed into the offer's
  // ID, so a change here gives new IDs to the offers of the whole family.
  std::string_view driver_version;
  std::string_view inf_path;
  std::string_view cat_path;
  // The date from the INF, written as year-month-day. It reaches the user as the release date and
  // in the first caveat.
  std::string_view driver_date;
};

constexpr Family kE1d{"12.19.2.64", "PRO1000/Winx64/W11/e1d.inf", "PRO1000/Winx64/W11/e1d.cat", "2025-05-07"};
constexpr Family kE2fn{"2.1.5.12", "PRO2500/Winx64/W11/e2fn.inf", "PRO2500/Winx64/W11/e2fn.cat", "2026-03-24"};
constexpr Family kE1r{"14.1.28.0", "PRO1000/Winx64/W11/e1r.inf", "PRO1000/Winx64/W11/e1r.cat", "2026-09-16"};
constexpr Family kE1dn{"20.0.3.28", "PRO1000/Winx64/W11/e1dn.inf", "PRO1000/Winx64/W11/e1dn.cat", "2026-02-05"};
constexpr Family kIxw{"1.9.74.0", "PROXGB/Winx64/W11/ixw.inf", "PROXGB/Winx64/W11/ixw.cat", "2026-09-17"};

// The family is held by reference, which works in a constant table because the five families have
// static storage.
struct Row {
  std::string_view hardware_id;
  std::string_view adapter_name;
  const Family& family;
};

// Rows must stay in byte order of the hardware ID, with upper-case hexadecimal digits, or the
// lookup misses them. A bare device ID sorts before its longer forms, and "&REV_" before
// "&SUBSYS_". Some devices, such as 15F2, have no bare row: with an unlisted revision and
// subsystem they match nothing.
constexpr Row kRows[] = {
    {"PCI\\VEN_8086&DEV_0D4C", "Intel Ethernet Connection (11) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_0D4D", "Intel Ethernet Connection (11) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_0D4E", "Intel Ethernet Connection (10) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_0D4F", "Intel Ethernet Connection (10) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_0D53", "Intel Ethernet Connection (12) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_0D55", "Intel Ethernet Connection (12) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_0D9F&REV_02", "Intel Ethernet Controller (2) I225-IT", kE2fn},
    {"PCI\\VEN_8086&DEV_0D9F&REV_03", "Intel Ethernet Controller (3) I225-IT", kE2fn},
    {"PCI\\VEN_8086&DEV_0DC5", "Intel Ethernet Connection (23) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_0DC6", "Intel Ethernet Connection (23) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_0DC7", "Intel Ethernet Connection (22) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_0DC8", "Intel Ethernet Connection (22) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_125B", "Intel Ethernet Controller I226-LM", kE2fn},
    {"PCI\\VEN_8086&DEV_125B&SUBSYS_00018086", "Intel Ethernet Network Adapter I226-T1", kE2fn},
    {"PCI\\VEN_8086&DEV_125B&SUBSYS_00028086", "Intel Ethernet Network Adapter I226-T1", kE2fn},
    {"PCI\\VEN_8086&DEV_125C", "Intel Ethernet Controller I226-V", kE2fn},
    {"PCI\\VEN_8086&DEV_125D", "Intel Ethernet Controller I226-IT", kE2fn},
    {"PCI\\VEN_8086&DEV_1521", "Intel I350 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00018086", "Intel Ethernet Server Adapter I350-T4", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00028086", "Intel Ethernet Server Adapter I350-T2", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00038086", "Intel Ethernet Network Adapter I350-T4 for OCP NIC 3.0", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_008A1137", "Cisco 1GigE I350 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_008B1137", "Cisco 1GigE I350 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_008E1137", "Cisco 1GigE I350 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00A18086", "Intel Ethernet Server Adapter I350-T4", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00A28086", "Intel Ethernet Server Adapter I350-T2", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00A38086", "Intel Ethernet Network Adapter I350-T4 for OCP NIC 3.0", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00AA8086", "Intel Ethernet Network Adapter I350-T4 for OCP NIC 3.0", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_00FF1590", "HPE Ethernet 1Gb 4-port 366i Communication Board", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_023E1137", "Cisco 1GigE I350 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_04CF1028", "Intel Gigabit 2P I350-t LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_06021028", "Intel Gigabit 2P I350-t LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_06931028", "Intel Gigabit 2P I350-t LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_06E21028", "Intel Gigabit 2P I350-t LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_07571028", "Intel Gigabit I350-t LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_075A1028", "Intel Gigabit I350-t LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_17D1103C", "HPE Ethernet 1Gb 4-port 366FLR Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_1F601028", "Intel Gigabit 4P I350-t rNDC", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_1F621028", "Intel Gigabit 4P X540/I350 rNDC", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_1F731028", "Intel Gigabit 4P X520/I350 rNDC", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_1F9A1028", "Intel Gigabit 4P X710/I350 rNDC", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_1FAA1028", "Intel Gigabit 4P X550/I350 rNDC", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_2003103C", "HPE Ethernet 1Gb 2-port 367i Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_2226103C", "HPE Ethernet 1Gb 1-port 364i Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_337F103C", "HPE Ethernet 1Gb 2-port 361i Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_3380103C", "HPE Ethernet 1Gb 4-port 366i Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_339E103C", "HPE Ethernet 1Gb 2-port 361T Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_40178086", "Intel Ethernet Network Adapter I350-T4 for OCP NIC 3.0", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_50018086", "Intel Gigabit 4P I350-t Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_50028086", "Intel Gigabit 2P I350-t Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_50038086", "Intel Ethernet 1G 4P I350-t OCP", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_7B16108E", "Sun Quad Port GbE PCIe 2.0 ExpressModule, UTP", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_7B18108E", "Sun Quad Port GbE PCIe 2.0 Low Profile Adapter, UTP", kE1r},
    {"PCI\\VEN_8086&DEV_1521&SUBSYS_8157103C", "HPE Ethernet 1Gb 4-port 366T Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1522", "Intel I350 Gigabit Fiber Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_00038086", "Intel Ethernet Server Adapter I350-F4", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_00048086", "Intel Ethernet Server Adapter I350-F2", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_00058086", "Intel Ethernet Server Adapter I350-F1", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_00A38086", "Intel Ethernet Server Adapter I350-F4", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_00A48086", "Intel Ethernet Server Adapter I350-F2", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_7B17108E", "Sun Quad Port GbE PCIe 2.0 ExpressModule, MMF", kE1r},
    {"PCI\\VEN_8086&DEV_1522&SUBSYS_7B19108E", "Sun Dual Port GbE PCIe 2.0 Low Profile Adapter, MMF", kE1r},
    {"PCI\\VEN_8086&DEV_1523", "Intel I350 Gigabit Backplane Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1523&SUBSYS_06601028", "Intel Gigabit 2P I350 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1523&SUBSYS_18D1103C", "HPE Ethernet 1Gb 2-port 361FLB Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1523&SUBSYS_1989103C", "HPE Ethernet 1Gb 2-port 363i Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1523&SUBSYS_1F528086", "Intel Gigabit 4P I350-t Mezz", kE1r},
    {"PCI\\VEN_8086&DEV_1523&SUBSYS_1F9B1028", "Intel Gigabit 4P I350 bNDC", kE1r},
    {"PCI\\VEN_8086&DEV_1523&SUBSYS_339F103C", "HPE Ethernet 1Gb 4-port 366M Adapter", kE1r},
    {"PCI\\VEN_8086&DEV_1524", "Intel I350 Gigabit Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_00018086", "Intel Ethernet Server Adapter I210-T1", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_00028086", "Intel Ethernet Server Adapter I210-T1", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_0003103C", "Intel Ethernet I210-T1 GbE NIC", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_07581028", "Intel I210 PCIe 1Gb 1-Port RJ45 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_07591028", "Intel I210 PCIe 1Gb 1-Port RJ45 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_103617AA", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_103717AA", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_103817AA", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_105917AA", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_153315D9", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1533&SUBSYS_404D17AA", "Intel I210 PCIe 1Gb 1-Port RJ45 LOM", kE1r},
    {"PCI\\VEN_8086&DEV_1536", "Intel I210 Gigabit Fiber Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1537", "Intel I210 Gigabit Backplane Connection", kE1r},
    {"PCI\\VEN_8086&DEV_1538", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_156F", "Intel Ethernet Connection I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_1570", "Intel Ethernet Connection I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_157B", "Intel I210 Gigabit Network Connection", kE1r},
    {"PCI\\VEN_8086&DEV_157C", "Intel I210 Gigabit Backplane Connection", kE1r},
    {"PCI\\VEN_8086&DEV_15B7", "Intel Ethernet Connection (2) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15B8", "Intel Ethernet Connection (2) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15B9", "Intel Ethernet Connection (3) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15BB", "Intel Ethernet Connection (7) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15BC", "Intel Ethernet Connection (7) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15BD", "Intel Ethernet Connection (6) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15BE", "Intel Ethernet Connection (6) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15D6", "Intel Ethernet Connection (5) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15D7", "Intel Ethernet Connection (4) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15D8", "Intel Ethernet Connection (4) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15DF", "Intel Ethernet Connection (8) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15E0", "Intel Ethernet Connection (8) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15E1", "Intel Ethernet Connection (9) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15E2", "Intel Ethernet Connection (9) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15E3", "Intel Ethernet Connection (5) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15F2&REV_01", "Intel Ethernet Controller I225-LM", kE2fn},
    {"PCI\\VEN_8086&DEV_15F2&REV_02", "Intel Ethernet Controller (2) I225-LM", kE2fn},
    {"PCI\\VEN_8086&DEV_15F2&REV_03", "Intel Ethernet Controller (3) I225-LM", kE2fn},
    {"PCI\\VEN_8086&DEV_15F2&SUBSYS_00018086", "Intel Ethernet Network Adapter I225-T1", kE2fn},
    {"PCI\\VEN_8086&DEV_15F2&SUBSYS_00028086", "Intel Ethernet Network Adapter I225-T1", kE2fn},
    {"PCI\\VEN_8086&DEV_15F3&REV_01", "Intel Ethernet Controller I225-V", kE2fn},
    {"PCI\\VEN_8086&DEV_15F3&REV_02", "Intel Ethernet Controller (2) I225-V", kE2fn},
    {"PCI\\VEN_8086&DEV_15F3&REV_03", "Intel Ethernet Controller (3) I225-V", kE2fn},
    {"PCI\\VEN_8086&DEV_15F4", "Intel Ethernet Connection (15) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15F9", "Intel Ethernet Connection (14) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15FA", "Intel Ethernet Connection (14) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_15FB", "Intel Ethernet Connection (13) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_15FC", "Intel Ethernet Connection (13) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_1A1C", "Intel Ethernet Connection (17) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_1A1D", "Intel Ethernet Connection (17) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_1A1E", "Intel Ethernet Connection (16) I219-LM", kE1d},
    {"PCI\\VEN_8086&DEV_1A1F", "Intel Ethernet Connection (16) I219-V", kE1d},
    {"PCI\\VEN_8086&DEV_550A", "Intel Ethernet Connection (18) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_550B", "Intel Ethernet Connection (18) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_550C", "Intel Ethernet Connection (19) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_550D", "Intel Ethernet Connection (19) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_550E", "Intel Ethernet Connection (20) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_550F", "Intel Ethernet Connection (20) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_5510", "Intel Ethernet Connection (28) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_5511", "Intel Ethernet Connection (28) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_57A0", "Intel Ethernet Connection (24) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_57A1", "Intel Ethernet Connection (24) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_57AF", "Intel Ethernet Controller E610 for 10GbE SFP+", kIxw},
    {"PCI\\VEN_8086&DEV_57B0", "Intel Ethernet Controller E610 for 10GBASE-T", kIxw},
    {"PCI\\VEN_8086&DEV_57B0&SUBSYS_00018086", "Intel Ethernet Network Adapter E610-XT4", kIxw},
    {"PCI\\VEN_8086&DEV_57B0&SUBSYS_00028086", "Intel Ethernet Network Adapter E610-XT2", kIxw},
    {"PCI\\VEN_8086&DEV_57B0&SUBSYS_00038086", "Intel Ethernet Network Adapter E610-XT4 for OCP 3.0", kIxw},
    {"PCI\\VEN_8086&DEV_57B0&SUBSYS_00048086", "Intel Ethernet Network Adapter E610-XT2 for OCP 3.0", kIxw},
    {"PCI\\VEN_8086&DEV_57B1", "Intel Ethernet Controller E610 for 2.5GBASE-T", kIxw},
    {"PCI\\VEN_8086&DEV_57B1&SUBSYS_00028086", "Intel Ethernet Network Adapter E610-IT4", kIxw},
    {"PCI\\VEN_8086&DEV_57B1&SUBSYS_00038086", "Intel Ethernet Network Adapter E610-IT4 for OCP 3.0", kIxw},
    {"PCI\\VEN_8086&DEV_57B3", "Intel Ethernet Connection (25) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_57B4", "Intel Ethernet Connection (25) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_57B5", "Intel Ethernet Connection (26) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_57B6", "Intel Ethernet Connection (26) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_57B7", "Intel Ethernet Connection (27) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_57B8", "Intel Ethernet Connection (27) I219-V", kE1dn},
    {"PCI\\VEN_8086&DEV_57B9", "Intel Ethernet Connection (29) I219-LM", kE1dn},
    {"PCI\\VEN_8086&DEV_57BA", "Intel Ethernet Connection (29) I219-V", kE1dn},
};

// A row added or dropped without a matching change to the public count stops the build.
static_assert(std::size(kRows) == kIntelEthernetAdapterCount);

// Copies the family's shared values into each row, so that callers see one flat record and the
// Family type stays private to this code.
constexpr std::array<IntelEthernetAdapter, kIntelEthernetAdapterCount> make_table() {
  std::array<IntelEthernetAdapter, kIntelEthernetAdapterCount> table{};
  for (std::size_t i = 0; i < kIntelEthernetAdapterCount; ++i) {
    const Row& row = kRows[i];
    table[i] = IntelEthernetAdapter{row.adapter_name,    row.hardware_id,     row.family.driver_version,
                                    row.family.inf_path, row.family.cat_path, row.family.driver_date};
  }
  return table;
}

// The table exists for the whole run of the program, so the row pointers and spans handed out
// below do not expire.
constexpr std::array<IntelEthernetAdapter, kIntelEthernetAdapterCount> kTable = make_table();

// The binary search depends on this order, so a misplaced row fails the build and is not silently
// missed at run time. Equal neighbours would pass this test, so keep the IDs unique when adding
// rows.
static_assert(std::ranges::is_sorted(kTable, {}, &IntelEthernetAdapter::hardware_id));

constexpr std::string_view kPciPrefix = "PCI\\";
constexpr std::string_view kIntelVendorToken = "VEN_8086";
constexpr std::string_view kDeviceTokenPrefix = "DEV_";
constexpr std::string_view kSubsystemTokenPrefix = "SUBSYS_";
constexpr std::string_view kRevisionTokenPrefix = "REV_";
constexpr std::string_view kClassCodePrefix = "CC_";
// In the PCI class code, base class 02 is a network controller and subclass 00 is Ethernet.
constexpr std::string_view kEthernetClassCode = "0200";
// The two limits bound the work spent on one device. Going over either one makes the device
// unmatched; nothing is cut short.
constexpr std::size_t kMaxIdBytes = 512;
constexpr std::size_t kMaxIdsPerList = 64;
constexpr std::uint32_t kMinWindows11Build = 22'000;

// `token` is `prefix` and exactly `digits` hexadecimal digits; their value.
template <class T>
std::optional<T> hex_token(std::string_view token, std::string_view prefix, std::size_t digits) {
  if (!token.starts_with(prefix) || token.size() != prefix.size() + digits) return std::nullopt;
  const std::string_view hex = token.substr(prefix.size());
  if (!std::ranges::all_of(hex, base::is_ascii_hex_digit)) return std::nullopt;
  T value{};
  std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  return value;
}

template <class T>
bool agrees(const std::optional<T>& recorded, T value) {
  return !recorded || *recorded == value;
}

// One ID through the grammar, its values gathered into `identity`.
bool read_pci_id(std::string_view text, bool hardware, IntelPciIdentity& identity) {
  if (text.empty() || text.size() > kMaxIdBytes) return false;
  // The upper-case copy makes the comparison ignore case and matches the spelling of the table.
  // The tokens below are views into it and are valid only inside this function.
  const std::string id = base::ascii_upper(text);
  if (!std::string_view(id).starts_with(kPciPrefix)) return false;
  std::vector<std::string_view> tokens;
  std::string_view rest = std::string_view(id).substr(kPciPrefix.size());
  // Splits at each ampersand and keeps empty pieces, so there is at least one token and tokens[0]
  // exists. "VEN_8086&DEV_15F3&REV_03" gives three tokens; a trailing ampersand leaves an empty
  // last one, which fits no accepted form.
  while (true) {
    const std::size_t amp = rest.find('&');
    tokens.push_back(rest.substr(0, amp));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // "PCI\CC_0200" names a class of device without a vendor. It is acceptable but says nothing
  // about which adapter this is.
  if (tokens.size() == 1 && is_ethernet_class_code(tokens[0])) return true;
  // Another vendor's ID rejects the device, even if the rest of its IDs are Intel's.
  if (tokens[0] != kIntelVendorToken) return false;
  if (tokens.size() == 1) return true;
  // The vendor with an Ethernet class code, as in "PCI\VEN_8086&CC_0200", is also accepted without
  // adding to the identity. From here on the second token has to be a device.
  if (tokens.size() == 2 && is_ethernet_class_code(tokens[1])) return true;
  const auto device = hex_token<std::uint16_t>(tokens[1], kDeviceTokenPrefix, 4);
  if (!device || !agrees(identity.device, *device)) return false;
  std::optional<std::uint32_t> subsystem;
  std::optional<std::uint8_t> revision;
  // Three forms may follow the device: a subsystem with or without a revision after it, a revision
  // alone, or an Ethernet class code alone. A fourth token is accepted only as the revision after
  // a subsystem.
  if (tokens.size() >= 3) {
    if (auto value = hex_token<std::uint32_t>(tokens[2], kSubsystemTokenPrefix, 8)) {
      subsystem = value;
      // A hardware ID may introduce the subsystem, while a compatible ID must repeat one already
      // recorded. Otherwise a compatible ID could select a row for a specific board that the
      // hardware IDs do not name.
      const bool consistent = hardware ? agrees(identity.subsystem, *value)
                                       : identity.subsystem.has_value() && *identity.subsystem == *value;
      if (!consistent) return false;
      if (tokens.size() == 4) {
        revision = hex_token<std::uint8_t>(tokens[3], kRevisionTokenPrefix, 2);
        if (!revision) return false;
      } else if (tokens.size() > 4) {
        return false;
      }
    } else if (auto rev = hex_token<std::uint8_t>(tokens[2], kRevisionTokenPrefix, 2); rev && tokens.size() == 3) {
      revision = rev;
    } else if (!(is_ethernet_class_code(tokens[2]) && tokens.size() == 3)) {
      return false;
    }
  }
  // The last check before the identity is changed. Writing the values only below this point means
  // that a rejected ID leaves no partial values behind.
  if (revision && !agrees(identity.revision, *revision)) return false;
  identity.device = device;
  if (subsystem) identity.subsystem = subsystem;
  if (revision) identity.revision = revision;
  // Records that the device number appeared in a hardware ID; match_intel_ethernet_adapters
  // refuses an identity without this mark.
  if (hardware) identity.device_from_hardware_id = true;
  return true;
}

// Fills from the right and leaves leading zeros, as the table's keys need them: 0xD4C with 4
// digits sets C, 4 and D, then stops at zero and returns "0D4C". Digits beyond the given width
// would be lost, so the width has to fit the value.
std::string hex_text(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
  }
  return text;
}

bool is_windows_11_x64_client(const model::Machine& machine) {
  const std::string os = base::ascii_lower(base::trim_ascii_white_space(machine.os));
  // A view into the lower-case copy, so the optional "microsoft " can be skipped without another
  // string. "Microsoft Windows 11 Pro" is then tested as "windows 11 pro".
  std::string_view edition = os;
  if (edition.starts_with("microsoft ")) edition.remove_prefix(std::string_view("microsoft ").size());
  constexpr std::string_view kWindows11 = "windows 11";
  // The name must end after "windows 11" or go on with a space, so that a name such as "windows
  // 110" does not pass.
  const bool windows_11 =
      edition.starts_with(kWindows11) && (edition.size() == kWindows11.size() || edition[kWindows11.size()] == ' ');
  // The name alone is not enough: the architecture has to be x64, the build at least 22000, and a
  // name with "server" anywhere in it is refused.
  return windows_11 && base::equal_ignore_ascii_case(machine.architecture, "x64") &&
         base::ascii_lower(machine.os).find("server") == std::string::npos && machine.build >= kMinWindows11Build;
}

// A device without a driver may not have been given the network class yet, so an empty, "other" or
// "unknown" class is accepted together with the no-driver problem code. With a working driver the
// class has to be "net".
bool is_covered_class(const model::Device& device) {
  if (base::equal_ignore_ascii_case(device.device_class, "net")) return true;
  return device.problem_code == kIntelNoDriverProblemCode &&
         (device.device_class.empty() || base::equal_ignore_ascii_case(device.device_class, "other") ||
          base::equal_ignore_ascii_case(device.device_class, "unknown"));
}

// The status word of the offer, or none when the kit offers nothing for this driver state.
std::optional<std::string_view> ethernet_status(const model::Device& device, const IntelEthernetAdapter& row) {
  const bool no_version = !device.driver_version || device.driver_version->empty();
  // A provider that was not recorded counts as a missing driver only if the problem code says so
  // and no version is present. An empty provider text gets the same treatment at the end of the
  // function.
  if (!device.provider) {
    if (device.problem_code == kIntelNoDriverProblemCode && no_version) return model::version_status::kMissing;
    return std::nullopt;
  }
  const std::string& provider = *device.provider;
  if (device.problem_code == 0 && (base::equal_ignore_ascii_case(provider, "intel") ||
                                   base::equal_ignore_ascii_case(provider, "Intel Corporation"))) {
    const auto installed = device.driver_version ? parse_intel_version(*device.driver_version) : std::nullopt;
    const auto offered = parse_intel_version(row.driver_version);
    // A version that is absent or cannot be parsed leaves nothing to compare, so the offer is
    // shown without a download.
    if (!installed || !offered) return model::version_status::kUnknown;
    // The kit's version goes first, so the status describes the offered driver relative to the
    // installed one. Swapping the arguments would reverse the answer.
    return compare_intel_versions(*offered, *installed);
  }
  // A working Microsoft driver is not compared by version with Intel's. The user sees that the kit
  // covers the device, but no download is offered.
  if (device.problem_code == 0 && base::equal_ignore_ascii_case(provider, "microsoft")) {
    return model::version_status::kUnknown;
  }
  if (device.problem_code == kIntelNoDriverProblemCode && provider.empty() && no_version) {
    return model::version_status::kMissing;
  }
  return std::nullopt;
}

std::string https_url(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

}  // namespace

std::span<const IntelEthernetAdapter> intel_ethernet_adapters() { return kTable; }

// An exact, case-sensitive search: lower_bound finds the first row not below the key, and the
// equality test rejects a mere neighbour. Keys must be in upper case, as
// lookup_intel_ethernet_adapter builds them.
const IntelEthernetAdapter* intel_ethernet_adapter_table(std::string_view hardware_id) {
  const auto found = std::ranges::lower_bound(kTable, hardware_id, {}, &IntelEthernetAdapter::hardware_id);
  return found != kTable.end() && found->hardware_id == hardware_id ? &*found : nullptr;
}

// Accepts the class and subclass alone or with the programming interface after them: "CC_0200" and
// "CC_020000" pass, "CC_0280" fails on the subclass and "CC_02" on its length. The token is
// expected in upper case.
bool is_ethernet_class_code(std::string_view token) {
  if (!token.starts_with(kClassCodePrefix)) return false;
  const std::string_view digits = token.substr(kClassCodePrefix.size());
  return (digits.size() == 4 || digits.size() == 6) && std::ranges::all_of(digits, base::is_ascii_hex_digit) &&
         digits.starts_with(kEthernetClassCode);
}

// Tries the most specific row first: subsystem, then revision, then the bare device. Device 125B
// with subsystem 00018086 finds the I226-T1 adapter; with an unlisted subsystem it falls back to
// the I226-LM controller. For 15F2 with the same subsystem and revision 03, the subsystem row wins
// over the revision row. Without a device number there is nothing to look up.
const IntelEthernetAdapter* lookup_intel_ethernet_adapter(const IntelPciIdentity& identity) {
  if (!identity.device) return nullptr;
  const std::string base = "PCI\\VEN_8086&DEV_" + hex_text(*identity.device, 4);
  if (identity.subsystem) {
    if (auto* row = intel_ethernet_adapter_table(base + "&SUBSYS_" + hex_text(*identity.subsystem, 8))) return row;
  }
  if (identity.revision) {
    if (auto* row = intel_ethernet_adapter_table(base + "&REV_" + hex_text(*identity.revision, 2))) return row;
  }
  return intel_ethernet_adapter_table(base);
}

// Returns a pointer into the static table, or null when a single condition fails. The tests of
// machine, presence and list sizes come first, so that IDs are parsed only for a plausible device.
const IntelEthernetAdapter* match_intel_ethernet_adapters(const model::Inventory& inventory,
                                                          const model::Device& device) {
  if (!is_windows_11_x64_client(inventory.machine)) return nullptr;
  // A working device and one without a driver are the two states considered. Other problem codes
  // end here, so ethernet_status sees only these two when called for a matched device.
  if (!device.present || (device.problem_code != 0 && device.problem_code != kIntelNoDriverProblemCode)) return nullptr;
  // At least one hardware ID is required, while the list of compatible IDs may be empty.
  if (device.hardware_ids.empty() || device.hardware_ids.size() > kMaxIdsPerList ||
      device.compatible_ids.size() > kMaxIdsPerList || !is_covered_class(device)) {
    return nullptr;
  }
  // Shared by both loops, so that the device's IDs are checked against each other as well as one
  // by one. Two hardware IDs with different device numbers reject the device.
  IntelPciIdentity identity;
  for (const std::string& id : device.hardware_ids) {
    if (!read_pci_id(id, true, identity)) return nullptr;
  }
  for (const std::string& id : device.compatible_ids) {
    if (!read_pci_id(id, false, identity)) return nullptr;
  }
  // The hardware IDs may have held nothing beyond a vendor or class code. A device number known
  // from compatible IDs alone is too weak to choose a driver by.
  if (!identity.device_from_hardware_id) return nullptr;
  return lookup_intel_ethernet_adapter(identity);
}

const IntelEthernetKitFacts& intel_ethernet_kit_facts() {
  // Built on first use and kept until the program ends. Review sources keep its address by
  // default, so it must not become a temporary.
  static const IntelEthernetKitFacts facts{https_url(hosts::kIntelDownloadMirrorHost, kIntelEthernetArchivePath),
                                           kIntelEthernetArchiveBytes, std::string(kIntelEthernetArchiveSha512)};
  return facts;
}

std::string intel_ethernet_offer_page_url() { return https_url(hosts::kIntelWebHost, kIntelEthernetOfferPagePath); }

// Three outcomes: an error when the machine or device cannot be written as JSON, an empty optional
// when the kit has nothing for this device, or the offer. The time is copied into checked_at but
// stays out of the ID, so the same kit, machine and device give the same ID at a later check.
Result<std::optional<model::VendorUpdateOffer>> review_intel_ethernet_kit(const model::Inventory& inventory,
                                                                          const model::Device& device,
                                                                          std::uint64_t now,
                                                                          const IntelEthernetKitFacts& facts) {
  const IntelEthernetAdapter* row = match_intel_ethernet_adapters(inventory, device);
  // An offer must name its device, so a device with an empty or overlong ID gets none.
  if (!row || device.id.empty() || device.id.size() > kMaxEthernetDeviceIdBytes) return std::nullopt;
  const auto status = ethernet_status(device, *row);
  if (!status) return std::nullopt;

  // The text whose SHA-256 becomes the offer's ID. The archive's digest stands for the archive, so
  // a different kit changes the ID even when the device stays the same.
  std::string binding;
  {
    // The writer fills the binding and goes out of scope with this block, before the text is
    // edited by hand below.
    json::Writer writer(binding);
    writer.begin_array();
    writer.string(facts.sha512);
    writer.string(row->hardware_id);
    writer.string(row->driver_version);
    writer.end_array();
  }
  // The machine and device are written by their own checked writers and spliced
  // in before the closing bracket, so a text that is not UTF-8 fails the review.
  auto machine = json::write_checked(inventory.machine);
  if (!machine) return fail(machine.error());
  auto written_device = json::write_checked(device);
  if (!written_device) return fail(written_device.error());
  // Removes the closing bracket so that two more elements fit: ["a","b","c"] becomes
  // ["a","b","c",{machine},{device}]. This relies on the writer leaving the bracket as the last
  // character.
  binding.pop_back();
  binding += ',' + *machine + ',' + *written_device + ']';

  const std::string page = intel_ethernet_offer_page_url();
  const std::string version(row->driver_version);
  const std::string date(row->driver_date);
  // The same two states that is_reviewable_intel_offer asks for. If the two places drifted apart,
  // an offer could be shown as downloadable and then be refused at review.
  const bool downloadable = *status == model::version_status::kMissing || *status == model::version_status::kNewer;
  // The single device ID matters later, because the review refuses an offer that does not name
  // exactly one device. The address and size come from the facts passed in, and the acceptance
  // check compares the address with its own kit facts.
  return model::VendorUpdateOffer{
      .id = std::string(kIntelEthernetOfferPrefix) + base::sha256_hex(binding),
      .vendor = std::string(kIntelVendor),
      .device_ids = {device.id},
      .device_names = {device.name},
      .title = std::string(row->adapter_name),
      .installed_version = device.driver_version,
      .installed_display_version = std::nullopt,
      .available_version = version,
      .version_status = std::string(*status),
      .channel = std::string(kIntelEthernetChannel),
      .release_date = date,
      .metadata_url = page,
      .package_url = facts.archive_url,
      .license_url = page,
      .size_display = std::to_string(facts.size_bytes) + " bytes",
      .hardware_match =
          "The signed base INF " + std::string(row->inf_path) + " lists " + std::string(row->hardware_id) + ".",
      .os_match = "Windows 11 x64 client",
      .can_download = downloadable,
      .can_install = false,
      .caveats = {"Driver " + version + " from Intel Ethernet bundle 31.3. The INF DriverVer date is " + date + ".",
                  "Choose a folder to save " + std::string(kIntelEthernetArchiveName) +
                      ". The download verifies the archive size and SHA-512 and authenticates the base INFs against "
                      "their driver catalogs.",
                  "PC manufacturers may provide customized network drivers. This action saves the ZIP for manual use."},
      .checked_at = now};
}

}  // namespace quillet::vendors::intel
