#pragma once

// The hardware-ID grammar: the one gate an ID passes before anything searches
// with it, ranks it or compares it as a model identity. Everything here is pure
// text work on at most a few hundred bytes and never fails: an ID that is not
// recognised is refused, never guessed at.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::hardware_queries {

// Longest hardware ID the classifier and the audio ranking accept.
inline constexpr std::size_t kMaxHardwareIdLength = 200;

// The bus enumerators that begin a Windows device instance path or hardware ID
// ("<enumerator>\..."), by which text that names a device is recognised.
inline constexpr std::array<std::string_view, 16> kDeviceEnumerators{
    "PCI",  "USB",  "HID",     "HDAUDIO", "INTELAUDIO", "BTHENUM", "BTHLEDEVICE", "SWD",
    "ACPI", "ROOT", "DISPLAY", "SCSI",    "IDE",        "STORAGE", "UEFI",        "WPD"};

// Which grammar recognised an ID; the value is the position in this list.
enum class IdentityKind : std::uint8_t {
  pci,
  usb,
  audio,
  acpi,
  hid,
  bluetooth,
  monitor,
  amdLog,
  softwareComponent,
  ftdiSerial,
  printer,
  storage,
  sdio,
};

struct SearchableId {
  // The whole input folded to ASCII upper case.
  std::string text;
  std::uint16_t rank = 0;
  IdentityKind kind = IdentityKind::pci;
};

enum class HardwareIdOutcome : std::uint8_t {
  // Breaks the character or length rules, or a known enumerator's grammar.
  invalid,
  // A well-formed identity Windows creates for system, virtual or root devices.
  excluded,
  // No backslash or an enumerator outside the recognised set.
  unsupported,
  searchable,
};

struct HardwareIdClassification {
  HardwareIdOutcome outcome = HardwareIdOutcome::invalid;
  // Filled only when the outcome is searchable.
  SearchableId searchable;
};

HardwareIdClassification classify_hardware_id(std::string_view id);

// What classify_hardware_id finds, without the folded text, for callers that
// compare only the outcome, rank and kind.
struct HardwareIdRank {
  HardwareIdOutcome outcome = HardwareIdOutcome::invalid;
  std::uint16_t rank = 0;
  IdentityKind kind = IdentityKind::pci;
};

HardwareIdRank rank_hardware_id(std::string_view id);

// Room for the longest ID the classifier accepts.
using FoldedIdBuffer = std::array<char, kMaxHardwareIdLength>;

// rank_hardware_id, also leaving the ID folded to ASCII upper case in the first
// id.size() characters of `folded` whenever the outcome is not invalid, for
// callers that keep the folded text.
HardwareIdRank rank_hardware_id(std::string_view id, FoldedIdBuffer& folded);

// a-z become A-Z; every other byte is kept.
std::string to_ascii_uppercase_string(std::string_view text);

// Same length and the same bytes after folding ASCII letters; no trimming.
// Inline, as IDs are compared in bulk and most differ in length. Eight bytes
// are compared at once while they are equal as they stand, as most IDs are
// upper case already; only a word that differs is compared letter by letter.
inline bool ids_equal_ignore_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const auto letters_equal = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (left[i] != right[i] && upper(left[i]) != upper(right[i])) return false;
    }
    return true;
  };
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= left.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t left_word = 0;
    std::uint64_t right_word = 0;
    std::memcpy(&left_word, left.data() + i, sizeof left_word);
    std::memcpy(&right_word, right.data() + i, sizeof right_word);
    if (left_word != right_word && !letters_equal(i, i + sizeof(std::uint64_t))) return false;
  }
  return letters_equal(i, left.size());
}

// ---- Parsers of one enumerator's forms --------------------------------------
// Those taking parts or an instance expect the normalized (upper-case) material;
// those taking the whole ID check length and characters and fold it themselves.

using IdParts = std::span<const std::string_view>;

std::optional<std::uint16_t> parse_pci_identity(IdParts parts);
std::optional<std::uint16_t> parse_usb_identity(IdParts parts);
std::optional<std::uint16_t> parse_hid_identity(IdParts parts);
std::optional<std::uint16_t> parse_hdaudio_identity(IdParts parts);

enum class AcpiStatus : std::uint8_t { ok, excluded, invalid };
struct AcpiIdentity {
  AcpiStatus status = AcpiStatus::invalid;
  std::uint16_t rank = 0;
};
AcpiIdentity parse_acpi_identity(IdParts parts);

// The INTELAUDIO controller forms beginning "CTLR_DEV_" or "DIF_".
std::optional<std::uint16_t> rank_intel_audio_id(IdParts parts);

std::optional<std::uint16_t> parse_bthenum_identity(std::string_view instance);
bool is_ftdi_serial_id(std::string_view instance);
bool is_monitor_identity(std::string_view instance);

std::optional<std::uint16_t> rank_audio_hardware_id(std::string_view id);
std::optional<std::uint16_t> parse_ble_hid_identity(std::string_view id);
std::optional<std::uint16_t> parse_sd_identity(std::string_view id);
std::optional<std::uint16_t> parse_vid_pid_rev(std::string_view id);

// The component code, 0 to 5, of a software-component ID.
std::optional<std::uint8_t> classify_software_component_id(std::string_view id);

// "Mouse" or "HIDClass": the device class of an ELAN touchpad collection.
std::optional<std::string_view> classify_elan_hid_collection(std::string_view id);

bool is_supported_software_component(std::string_view id, std::string_view setup_class);

}  // namespace quillet::hardware_queries
