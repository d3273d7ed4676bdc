#pragma once

// What the stand-in SetupAPI, CfgMgr32 and registry reads over the machine root
// share between their files: the failures a test injects, Windows' UTF-16LE and
// little-endian forms, the live device tree, the INF models that driver lists
// are built from, and the state of a device information set.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/device_setup.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace setup {

// ERROR_INVALID_USER_BUFFER: a structure whose cbSize is not Windows' own.
inline constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;

// The failure a test asked for at this call, or 0.
[[nodiscard]] std::uint32_t injected(std::string_view call);

// --- Windows' text and number forms. ---

std::u16string to_units(std::string_view text);
std::string units_to_bytes(std::u16string_view units);
// The text of a NUL-terminated field; an unterminated or ill-formed field gives nothing.
std::optional<std::string> field_text(std::span<const char16_t> field);
// REG_MULTI_SZ: each entry NUL-terminated, then one more NUL.
std::string string_list_bytes(const std::vector<std::string>& entries);
// REG_SZ: the text NUL-terminated.
std::string text_bytes(std::string_view text);
std::optional<std::string> from_hex(std::string_view hex);
std::string little_endian(std::uint64_t value, std::size_t bytes);
// A braced GUID, or the null GUID when the text is not one.
Guid parse_guid(std::string_view text);

// --- The device tree. ---

// The device tree with its devices indexed by instance identity in lower case.
struct LiveTree {
  DeviceTree tree{};
  std::map<std::string, std::size_t> positions{};
};

// The machine root's device tree, or nothing when it cannot be read.
std::shared_ptr<const LiveTree> live_tree();
std::optional<std::size_t> find_device(const LiveTree& live, std::string_view instance_id);
// The device instance handle of a position in the tree.
std::uint32_t handle_of(std::size_t position);

struct PropertyValue {
  std::uint32_t type = 0;
  std::string bytes{};
};

// The property as Windows keeps it for the device, or nothing when it is not set.
std::optional<PropertyValue> property_value(const DeviceNode& device, DeviceProperty property);

// --- The INF models that driver lists are built from. ---

struct InfLine {
  std::string key{};
  std::string value{};
};

struct ModelInf {
  std::map<std::string, std::vector<InfLine>> sections{};
};

// One model line of an INF: where it is, so the details are read again from the
// file as Windows does, and what it says.
struct ModelLine {
  std::string models_section{};
  std::size_t line = 0;
  std::string description{};
  std::string manufacturer{};
  std::string install_section{};
  std::string hardware_id{};
  std::vector<std::string> compatible_ids{};
};

struct BuiltNode {
  std::string inf_path{};
  ModelLine line{};
  std::string provider{};
  std::uint64_t version = 0;
  std::uint32_t rank = 0;
  std::uint32_t flags = 0;
};

// The node a driver-information structure names, or nothing.
inline const BuiltNode* built_node(const std::optional<std::vector<BuiltNode>>& drivers, const DriverInfoData& node) {
  if (!drivers || node.reserved == 0 || node.reserved > drivers->size()) return nullptr;
  return &(*drivers)[node.reserved - 1];
}

std::optional<ModelInf> read_model_inf(const std::filesystem::path& path);
const std::vector<InfLine>* section(const ModelInf& inf, std::string_view name);
// The value unquoted, or the [Strings] entry it names as %key%.
std::string substitute(const ModelInf& inf, std::string_view value);
std::vector<std::string> split_fields(std::string_view value);

// The driver nodes the INFs offer the device, in the INFs' order, and the
// setup class of the INF that offered the last of them.
struct CompatibleDrivers {
  std::vector<BuiltNode> nodes{};
  std::optional<Guid> inf_class{};
};
CompatibleDrivers compatible_drivers(const DeviceNode& device, const DriverStoreState& store,
                                     const std::vector<std::filesystem::path>& infs, const DeviceInstallParams& params);

// --- The driver detail. ---

// The detail as Windows fills it, read again from the node's INF line.
std::optional<std::string> detail_bytes(const BuiltNode& built);

}  // namespace setup

struct DeviceInfoSet::State {
  struct Member {
    std::string instance_id{};
    DeviceInfoData data{};
    // Windows' defaults until the caller stores its own.
    std::optional<DeviceInstallParams> params{};
    std::optional<std::vector<setup::BuiltNode>> drivers{};
  };
  std::vector<Member> members{};
  // Member positions by device instance handle.
  std::unordered_map<std::uint32_t, std::size_t> by_handle{};

  void add(Member member) {
    by_handle.emplace(member.data.dev_inst, members.size());
    members.push_back(std::move(member));
  }
  Member* member(const DeviceInfoData& data) {
    const auto found = by_handle.find(data.dev_inst);
    return found == by_handle.end() ? nullptr : &members[found->second];
  }
  const Member* member(const DeviceInfoData& data) const { return const_cast<State*>(this)->member(data); }
};

}  // namespace quillet::platform
