#pragma once

// Device inventory records: the computer, its Plug and
// Play devices and the inventory that gathers them, with the inventory digest.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

// "struct Machine with 7 elements" in a short array form's error.
struct Machine {
  std::string manufacturer{};
  std::string model{};
  // Both left out of the written forms when absent.
  std::optional<std::string> baseboard_product{};
  std::optional<std::string> baseboard_manufacturer{};
  std::string os{};
  std::uint32_t build = 0;
  // "x64", "arm64", "x86" or "unknown"; see architecture_text().
  std::string architecture{};

  friend bool operator==(const Machine&, const Machine&) = default;
  static const json::RecordTable<Machine> json_table;
};

// The text that the inventory script writes for a Win32_Processor architecture code.
std::string_view architecture_text(std::uint32_t code);

// "struct Device with 13 elements" in a short array form's error.
struct Device {
  std::string id{};
  std::string name{};
  // JSON key "class".
  std::string device_class{};
  std::string manufacturer{};
  std::vector<std::string> hardware_ids{};
  // Missing reads as empty; an empty list is not written.
  std::vector<std::string> compatible_ids{};
  std::optional<std::string> driver_version{};
  // "yyyy-MM-dd".
  std::optional<std::string> driver_date{};
  std::optional<std::string> provider{};
  std::optional<std::string> inf{};
  // JSON key "signed".
  std::optional<bool> is_signed{};
  bool present = true;
  std::uint32_t problem_code = 0;

  friend bool operator==(const Device&, const Device&) = default;
  static const json::RecordTable<Device> json_table;
};

// Windows lists the root of its device tree among its devices; it is no hardware of the PC, so
// nothing counts it as one of the PC's devices.
inline constexpr std::string_view kDeviceTreeRootId = "HTREE\\ROOT\\0";
bool is_device_tree_root(std::string_view device_id);

// The display name the inventory script gives a device for which Windows has none.
std::string_view fallback_device_name(std::string_view device_id);

// "struct Inventory with 3 elements" in a short array form's error.
struct Inventory {
  Machine machine{};
  std::vector<Device> devices{};
  std::uint64_t scanned_at = 0;

  friend bool operator==(const Inventory&, const Inventory&) = default;
  static const json::RecordTable<Inventory> json_table;
};

// The compact form of one machine or one device appended to `out`: the forms
// the device prestate, binding and offer-identity digests are taken over.
// json::kInvalidUtf8Text when a text is not valid UTF-8, since the writer's
// stand-in for it would let two different records give the same digest.
Result<void> serialize_machine(const Machine& machine, std::string& out);
Result<void> serialize_device(const Device& device, std::string& out);

// The 64 lower-case hexadecimal digits of the SHA-256 of the inventory's compact
// form with `scannedAt` 0 and its devices ordered by `id`, ASCII letters compared
// as upper case, equal identifiers keeping their order; json::kInvalidUtf8Text
// when a text of the inventory is not valid UTF-8.
Result<std::string> inventory_fingerprint(const Inventory& inventory);

// Orders device identifiers as the fingerprint does: byte by byte with a to z taken as
// A to Z, a prefix first.
bool device_id_less(std::string_view left, std::string_view right);

// The rules of the inventory query of the Windows services that reads the script's output:
// a leading byte-order mark is removed, a document that does not read is refused
// with kInvalidInventoryResponse followed by the reader's error, and more than
// kMaxInventoryDevices devices are refused with kInventoryLimitText.
inline constexpr std::size_t kMaxInventoryDevices = 20'000;
inline constexpr std::string_view kInvalidInventoryResponse = "Invalid inventory response: ";
inline constexpr std::string_view kInventoryLimitText = "Device inventory exceeds the supported limit.";
Result<Inventory> read_inventory_script_output(std::string_view output);

// Windows PowerShell may put a UTF-8 byte-order mark before a script's answer.
// The inventory and Windows Update readers remove that one mark only, so a
// second one is refused by the JSON reader; the observation readers, whose
// scripts may repeat it, remove every leading mark.
std::string_view strip_byte_order_mark(std::string_view text);
std::string_view strip_byte_order_marks(std::string_view text);

}  // namespace quillet::model
