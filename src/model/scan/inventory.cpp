/*
 * Turns the inventory script's output into records, and records into the exact bytes that digests
 * are taken over. Reading strips one byte-order mark, parses, then checks the device count. The
 * fingerprint is taken from a sorted copy without the scan time, so it follows what was found and
 * not when. Each path that writes bytes for a digest asks the writer for its error before the
 * result counts.
 */
#include "model/scan/inventory.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "json/record.h"

namespace quillet::model {

// These keys are part of the hashed text, so renaming one changes the fingerprint of an unchanged
// computer.
const json::RecordTable<Machine> Machine::json_table{
    "Machine",
    json::Strict,
    json::field("manufacturer", &Machine::manufacturer),
    json::field("model", &Machine::model),
    json::field("baseboardProduct", &Machine::baseboard_product, json::omit_when_absent),
    json::field("baseboardManufacturer", &Machine::baseboard_manufacturer, json::omit_when_absent),
    json::field("os", &Machine::os),
    json::field("build", &Machine::build),
    json::field("architecture", &Machine::architecture)};

// A missing `compatibleIds` and an empty one read as the same record and are written the same way,
// so both give the same digest.
const json::RecordTable<Device> Device::json_table{
    "Device",
    json::Strict,
    json::field("id", &Device::id),
    json::field("name", &Device::name),
    json::field("class", &Device::device_class),
    json::field("manufacturer", &Device::manufacturer),
    json::field("hardwareIds", &Device::hardware_ids),
    json::field("compatibleIds", &Device::compatible_ids, json::defaulted, json::omit_when_empty),
    json::field("driverVersion", &Device::driver_version),
    json::field("driverDate", &Device::driver_date),
    json::field("provider", &Device::provider),
    json::field("inf", &Device::inf),
    json::field("signed", &Device::is_signed),
    json::field("present", &Device::present),
    json::field("problemCode", &Device::problem_code)};

const json::RecordTable<Inventory> Inventory::json_table{
    "Inventory", json::Strict, json::field("machine", &Inventory::machine), json::field("devices", &Inventory::devices),
    json::field("scannedAt", &Inventory::scanned_at)};

std::string_view architecture_text(std::uint32_t code) {
  switch (code) {
    case 9: return "x64";
    case 12: return "arm64";
    case 0: return "x86";
    default: return "unknown";
  }
}

bool is_device_tree_root(std::string_view device_id) {
  return base::equal_ignore_ascii_case(device_id, kDeviceTreeRootId);
}

// Compares exactly, while is_device_tree_root() ignores ASCII case.
std::string_view fallback_device_name(std::string_view device_id) {
  return device_id == kDeviceTreeRootId ? "Windows device tree" : "Unknown device";
}

// Without the unsigned cast, a byte from 0x80 up would be negative where `char` is signed and
// would sort before ASCII. The choice of upper case shows too: "ab" comes before "a_", because B
// is 0x42 and the underscore 0x5F, while a lower-case b (0x62) would come after it.
bool device_id_less(std::string_view left, std::string_view right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return static_cast<unsigned char>(base::ascii_upper(a)) < static_cast<unsigned char>(base::ascii_upper(b));
  });
}

namespace {

// Adds to `out` without clearing it, so a caller can join several records into one text. After an
// error `out` may already hold part of the record and must not be hashed.
template <class Record>
Result<void> serialize_compact(const Record& record, std::string& out) {
  json::Writer writer(out);
  json::Codec<Record>::write(writer, record);
  return writer.check();
}

}  // namespace

Result<void> serialize_machine(const Machine& machine, std::string& out) { return serialize_compact(machine, out); }

Result<void> serialize_device(const Device& device, std::string& out) { return serialize_compact(device, out); }

// About the compact form of a device with a dozen IDs.
constexpr std::size_t kDigestBytesPerDevice = 1'024;

Result<std::string> inventory_fingerprint(const Inventory& inventory) {
  // Ordering pointers copies each device once instead of moving copies about in the sort.
  std::vector<const Device*> order;
  order.reserve(inventory.devices.size());
  for (const Device& device : inventory.devices) order.push_back(&device);
  // Identifiers that differ only in ASCII case compare equal here. A plain sort could leave such
  // devices in either order and so change the digest of the same input.
  std::ranges::stable_sort(order, [](const Device* a, const Device* b) { return device_id_less(a->id, b->id); });
  // With the time held at 0, scans made at different moments can give equal fingerprints.
  Inventory copy{.machine = inventory.machine, .scanned_at = 0};
  copy.devices.reserve(order.size());
  for (const Device* device : order) copy.devices.push_back(*device);
  std::string bytes;
  // Growing a large inventory's text step by step copied it over and over.
  bytes.reserve(copy.devices.size() * kDigestBytesPerDevice);
  json::Writer writer(bytes);
  json::Codec<Inventory>::write(writer, copy);
  // The writer's stand-in for a text it refuses would give two inventories the same fingerprint.
  if (auto checked = writer.check(); !checked) return std::unexpected(std::move(checked.error()));
  return base::sha256_hex(bytes);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the caller's text, which must outlive it. Text without a mark, or
// shorter than its three bytes, comes back unchanged.
std::string_view strip_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

std::string_view strip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

Result<Inventory> read_inventory_script_output(std::string_view output) {
  auto inventory = json::read<Inventory>(strip_byte_order_mark(output));
  if (!inventory) {
    return std::unexpected(with_context(kInvalidInventoryResponse, inventory.error()));
  }
  // Exactly kMaxInventoryDevices devices pass. One more refuses the whole inventory; it is not
  // trimmed, so no caller takes a partial device list for a complete one.
  if (inventory->devices.size() > kMaxInventoryDevices) {
    return fail(std::string(kInventoryLimitText));
  }
  return inventory;
}

}  // namespace quillet::model
