#pragma once

// The pinned Intel Ethernet archive as a file: its size and SHA-512 checked in
// one streamed pass, its five base INFs authenticated against their driver
// catalogs, its fetch into an empty file the caller owns, and its save into a
// folder the user chose, keeping a verified archive already there.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "downloads/official_metadata.h"
#include "platform/cache_files.h"
#include "vendors/intel/intel_ethernet.h"

namespace quillet::vendors::intel {

inline constexpr std::size_t kEthernetBlockBytes = 65'536;
// Each read may wait 30 seconds; the whole transfer is bounded by the network policy's request limit as well.
inline constexpr downloads::OfficialTimeouts kEthernetArchiveTimeouts{std::chrono::seconds(30),
                                                                      std::chrono::seconds(900)};

inline constexpr std::string_view kEthernetCancelledText = "Intel Ethernet download cancelled";
inline constexpr std::string_view kEthernetTargetNotEmptyText = "Choose a new file for the Intel Ethernet ZIP.";
inline constexpr std::string_view kEthernetResponseText = "Intel did not return the reviewed Ethernet ZIP.";
inline constexpr std::string_view kEthernetTooLongText = "Intel returned more bytes than the reviewed ZIP.";
inline constexpr std::string_view kEthernetSizeText = "The Intel Ethernet ZIP has an unexpected size.";
inline constexpr std::string_view kEthernetGrewText = "The Intel Ethernet ZIP grew during verification.";
inline constexpr std::string_view kEthernetDigestText = "The Intel Ethernet ZIP does not match the reviewed SHA-512.";
inline constexpr std::string_view kEthernetInspectPrefix = "Cannot inspect the existing Intel Ethernet ZIP: ";
inline constexpr std::string_view kEthernetExistingPrefix =
    "The existing Intel Ethernet ZIP could not be verified. Choose a different folder. ";

// The bytes written so far and the archive's total.
using EthernetProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What a transfer of the archive reaches; all of it outlives the transfer.
struct EthernetTransfer {
  const downloads::NetworkPolicy& network;
  // Set by another thread; every step polls it.
  const std::atomic<bool>& cancel;
  EthernetProgress progress{};
  const IntelEthernetKitFacts& facts = intel_ethernet_kit_facts();
};

// The archive's SHA-256 (64 lower-case hexadecimal digits) once its size and
// SHA-512 are the pinned ones; read from the start whatever the file's position.
Result<std::string> verify_intel_ethernet_zip(const platform::ExclusiveFile& file, const IntelEthernetKitFacts& facts);

// verify_intel_ethernet_zip, then each base INF a member of its signed catalog.
Result<std::string> review_intel_ethernet_archive(const platform::ExclusiveFile& file,
                                                  const IntelEthernetKitFacts& facts);

// Streams the archive into `file`, which must be empty, flushes and reviews it.
// The caller owns the file: it removes it on failure.
Result<std::string> download_intel_ethernet_kit(platform::ExclusiveFile& file, const EthernetTransfer& transfer);

// Nothing when no file is at `path`, else the SHA-256 of the verified archive there.
Result<std::optional<std::string>> inspect_existing_intel_ethernet_zip(const std::filesystem::path& path,
                                                                       const std::atomic<bool>& cancel,
                                                                       const IntelEthernetKitFacts& facts);

struct SavedEthernetZip {
  std::string sha256{};
  std::filesystem::path path{};
  // A verified archive already at the destination was kept.
  bool reused = false;
};

// The verified archive as `folder` / "Wired_driver_31.3_x64.zip", never replacing a file.
Result<SavedEthernetZip> save_intel_ethernet_zip(const std::filesystem::path& folder, const EthernetTransfer& transfer,
                                                 base::UuidSource& uuids);

}  // namespace quillet::vendors::intel
