// The machine root's device tree as SetupAPI and CfgMgr32 see it: devices found
// by instance identity, their handles and their properties in Windows' forms.

#include <sys/stat.h>

#include <mutex>
#include <tuple>

#include "base/ascii.h"
#include "platform/linux/device_setup_standin.h"

namespace quillet::platform {
namespace setup {
namespace {

std::optional<std::string> property_name(DeviceProperty property) {
  switch (property) {
    case DeviceProperty::InstanceId: return "InstanceId";
    case DeviceProperty::Class: return "Class";
    case DeviceProperty::HardwareIds: return "HardwareIds";
    case DeviceProperty::CompatibleIds: return "CompatibleIds";
    case DeviceProperty::ProblemCode: return "ProblemCode";
    case DeviceProperty::DriverInfPath: return "DriverInfPath";
    case DeviceProperty::DriverVersion: return "DriverVersion";
    case DeviceProperty::DriverProvider: return "DriverProvider";
    case DeviceProperty::DriverInfSection: return "DriverInfSection";
    case DeviceProperty::Driver: return "Driver";
    case DeviceProperty::Service: return "Service";
    case DeviceProperty::UpperFilters: return "UpperFilters";
    case DeviceProperty::LowerFilters: return "LowerFilters";
  }
  return std::nullopt;
}

std::optional<PropertyValue> text_property(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return PropertyValue{kPropertyTypeString, text_bytes(*text)};
}

std::optional<PropertyValue> list_property(const std::vector<std::string>& entries) {
  if (entries.empty()) {
    return std::nullopt;
  }
  return PropertyValue{kPropertyTypeStringList, string_list_bytes(entries)};
}

}  // namespace

Guid parse_guid(std::string_view text) {
  Guid guid;
  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
    return guid;
  }
  std::string hex;
  for (const char c : text.substr(1, 36)) {
    if (c != '-') hex.push_back(c);
  }
  const auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != 16) {
    return guid;
  }
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>((*bytes)[at]); };
  guid.data1 = (static_cast<std::uint32_t>(byte(0)) << 24) | (static_cast<std::uint32_t>(byte(1)) << 16) |
               (static_cast<std::uint32_t>(byte(2)) << 8) | byte(3);
  guid.data2 = static_cast<std::uint16_t>((byte(4) << 8) | byte(5));
  guid.data3 = static_cast<std::uint16_t>((byte(6) << 8) | byte(7));
  for (std::size_t at = 0; at < 8; ++at) {
    guid.data4[at] = byte(8 + at);
  }
  return guid;
}

// The tree is parsed again only when its file was replaced or changed, so a scan
// of every device of a large machine reads it once, while a test that rewrites
// the tree between two calls is seen at the second.
std::shared_ptr<const LiveTree> live_tree() {
  static std::mutex guard;
  static std::shared_ptr<const LiveTree> cached;
  static std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t> cached_identity{};
  auto root = current_machine_root();
  if (!root) {
    return nullptr;
  }
  struct stat status {};
  const bool exists = ::stat(root->file(kDevicesFile).c_str(), &status) == 0;
  const auto identity =
      std::make_tuple(status.st_dev, status.st_ino, status.st_size, static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      static_cast<std::int64_t>(status.st_mtim.tv_nsec));
  const std::lock_guard lock(guard);
  if (exists && cached && identity == cached_identity) {
    return cached;
  }
  auto tree = root->read_devices();
  if (!tree) {
    return nullptr;
  }
  auto live = std::make_shared<LiveTree>();
  live->tree = std::move(*tree);
  for (std::size_t at = 0; at < live->tree.devices.size(); ++at) {
    live->positions.emplace(base::ascii_lower(live->tree.devices[at].id), at);
  }
  cached = live;
  cached_identity = identity;
  return live;
}

// Device instance handles are positions in the tree, so a device that moves or
// vanishes no longer answers to the handle it had.
std::optional<std::size_t> find_device(const LiveTree& live, std::string_view instance_id) {
  const auto found = live.positions.find(base::ascii_lower(instance_id));
  if (found == live.positions.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::uint32_t handle_of(std::size_t position) { return static_cast<std::uint32_t>(position + 1); }

// The property as Windows keeps it for the device, or nothing when it is not set.
std::optional<PropertyValue> property_value(const DeviceNode& device, DeviceProperty property) {
  if (const auto raw = device.raw_properties.find(*property_name(property)); raw != device.raw_properties.end()) {
    auto bytes = from_hex(raw->second.hex);
    return PropertyValue{raw->second.type, bytes.value_or(std::string())};
  }
  const auto driver_text = [&](std::optional<std::string> DriverNode::*field) -> std::optional<std::string> {
    return device.driver ? (*device.driver).*field : std::nullopt;
  };
  switch (property) {
    case DeviceProperty::InstanceId: return text_property(device.id);
    case DeviceProperty::Class: return device.device_class.empty() ? std::nullopt : text_property(device.device_class);
    case DeviceProperty::HardwareIds: return list_property(device.hardware_ids);
    case DeviceProperty::CompatibleIds: return list_property(device.compatible_ids);
    case DeviceProperty::ProblemCode: return PropertyValue{kPropertyTypeUint32, little_endian(device.problem_code, 4)};
    case DeviceProperty::DriverInfPath: return text_property(driver_text(&DriverNode::inf));
    case DeviceProperty::DriverVersion: return text_property(driver_text(&DriverNode::version));
    case DeviceProperty::DriverProvider: return text_property(driver_text(&DriverNode::provider));
    case DeviceProperty::DriverInfSection: return text_property(driver_text(&DriverNode::section));
    case DeviceProperty::Driver: return text_property(driver_text(&DriverNode::driver_key));
    case DeviceProperty::Service: return text_property(device.service);
    case DeviceProperty::UpperFilters: return list_property(device.upper_filters);
    case DeviceProperty::LowerFilters: return list_property(device.lower_filters);
  }
  return std::nullopt;
}

}  // namespace setup

std::expected<std::uint32_t, std::uint32_t> locate_device_node(std::string_view instance_id) {
  if (const auto error = setup::injected("CM_Locate_DevNodeW")) return std::unexpected(error);
  auto tree = setup::live_tree();
  if (!tree) return std::unexpected(kConfigNoSuchDevnode);
  const auto position = setup::find_device(*tree, instance_id);
  // A phantom device keeps its properties but has no live device node.
  if (!position || !tree->tree.devices[*position].present.value_or(true)) return std::unexpected(kConfigNoSuchDevnode);
  return setup::handle_of(*position);
}

}  // namespace quillet::platform
