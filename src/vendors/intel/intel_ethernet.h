#pragma once

// The reviewed Intel Ethernet bundle: the table of adapters its signed base
// INFs cover, the strict match of a device against it, and the per-device offer
// of the pinned archive. The offer is download-only; nothing here installs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::intel {

// One row of the reviewed adapter table; member paths inside the archive use "/".
struct IntelEthernetAdapter {
  std::string_view adapter_name;
  // Upper case: PCI\VEN_8086&DEV_dddd, optionally followed by &SUBSYS_ssssssss or &REV_rr.
  std::string_view hardware_id;
  std::string_view driver_version;
  std::string_view inf_path;
  std::string_view cat_path;
  // YYYY-MM-DD.
  std::string_view driver_date;
};

inline constexpr std::size_t kIntelEthernetAdapterCount = 148;
// The shared ZIP reader's refusal of an archive without an end record: the words of the Micro-Star
// source's reader, which the Intel archives are read through too.
inline constexpr std::string_view kZipNoDirectoryText = "MSI package has no supported ZIP directory";

// The whole table, sorted by the bytes of the hardware ID.
std::span<const IntelEthernetAdapter> intel_ethernet_adapters();

// The row whose hardware ID equals `hardware_id` byte for byte.
const IntelEthernetAdapter* intel_ethernet_adapter_table(std::string_view hardware_id);

// "CC_" and 4 or 6 hexadecimal digits beginning "0200": a network controller of the Ethernet subclass.
bool is_ethernet_class_code(std::string_view token);

// What a device's Intel PCI IDs say, gathered over all of them.
struct IntelPciIdentity {
  std::optional<std::uint16_t> device{};
  std::optional<std::uint32_t> subsystem{};
  std::optional<std::uint8_t> revision{};
  // A device number came from a hardware ID, not only from a compatible ID.
  bool device_from_hardware_id = false;
};

const IntelEthernetAdapter* lookup_intel_ethernet_adapter(const IntelPciIdentity& identity);

// The row of a present network adapter on a Windows 11 x64 client whose every ID
// is a well-formed Intel PCI identity of the Ethernet class; none otherwise.
const IntelEthernetAdapter* match_intel_ethernet_adapters(const model::Inventory& inventory,
                                                          const model::Device& device);

inline constexpr std::string_view kIntelEthernetArchiveName = "Wired_driver_31.3_x64.zip";
inline constexpr std::string_view kIntelEthernetArchivePath = "/931390/Wired_driver_31.3_x64.zip";
inline constexpr std::uint64_t kIntelEthernetArchiveBytes = 40'693'420;
inline constexpr std::string_view kIntelEthernetOfferPagePath =
    "/content/www/us/en/download/727998/intel-network-adapter-driver-for-microsoft-windows-11.html";
inline constexpr std::string_view kIntelEthernetBundleLabel = "Intel Ethernet bundle 31.3";
inline constexpr std::string_view kIntelEthernetOfferPrefix = "vendor:intel-ethernet:";
inline constexpr std::size_t kMaxEthernetDeviceIdBytes = 2'048;

// The reviewed archive's SHA-512, fixed when the build is made. Until the
// release process enters it, it is a placeholder, and the archive is refused
// before its transfer starts.
inline constexpr std::string_view kIntelEthernetArchiveSha512 =
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000";

// The pinned archive an Ethernet offer points at; tests bring their own.
struct IntelEthernetKitFacts {
  std::string archive_url{};
  std::uint64_t size_bytes = 0;
  // 128 lower-case hexadecimal digits.
  std::string sha512{};
};

const IntelEthernetKitFacts& intel_ethernet_kit_facts();

// The address of Intel's Ethernet driver page, the offer's metadata and licence page.
std::string intel_ethernet_offer_page_url();

// The Ethernet offer for one device, nothing when the kit does not cover it, or
// a failure when the machine or device cannot be written for its binding.
Result<std::optional<model::VendorUpdateOffer>> review_intel_ethernet_kit(
    const model::Inventory& inventory, const model::Device& device, std::uint64_t now,
    const IntelEthernetKitFacts& facts = intel_ethernet_kit_facts());

}  // namespace quillet::vendors::intel
