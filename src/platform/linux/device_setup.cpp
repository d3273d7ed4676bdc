/*
 * Imitates the Windows device setup calls on top of a device tree and driver store kept under the
 * machine root. A DeviceInfoSet holds members, each with an instance id, its data, optional
 * install parameters and an optional driver list, and its methods look devices up again by id
 * instead of keeping their properties. build_compatible_driver_list() must run before drivers can
 * be enumerated, queried or installed, since those calls read the list it stores in the member.
 * Calls that report a Windows error code first ask injected(), so a test can make a chosen call
 * fail. The free functions at the end map INF paths between the INF folder and the driver store.
 */
#include "platform/device_setup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf16.h"
#include "platform/linux/device_setup_standin.h"
#include "platform/linux/system_error.h"
#include "platform/linux/test_seams.h"

namespace quillet::platform {
namespace setup {
namespace {

// Holds the one hook of the process, built on first use and returned by reference so that the test
// seam can replace it. No lock guards it, so it must not be swapped while another thread makes
// device calls.
std::function<std::uint32_t(std::string_view)>& call_hook() {
  static std::function<std::uint32_t(std::string_view)> hook;
  return hook;
}

}  // namespace

// Without a hook every call proceeds. With one, the hook receives the name of the Windows
// function, and an answer other than kErrorSuccess becomes the error of that call.
std::uint32_t injected(std::string_view call) { return call_hook() ? call_hook()(call) : kErrorSuccess; }

std::u16string to_units(std::string_view text) { return base::encode_utf16(text); }

// Writes the low byte of each unit first whatever the byte order of the host: U+20AC becomes AC
// 20. No terminator is added; text_bytes() and string_list_bytes() do that.
std::string units_to_bytes(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The text of a NUL-terminated field; an unterminated or ill-formed field gives nothing.
std::optional<std::string> field_text(std::span<const char16_t> field) {
  // Only the units before the first NUL are decoded and the rest of the field is ignored. A field
  // that starts with NUL gives an empty string, which is different from no value.
  const auto end = std::find(field.begin(), field.end(), u'\0');
  if (end == field.end()) {
    return std::nullopt;
  }
  auto text = base::decode_utf16(std::u16string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
  if (!text) {
    return std::nullopt;
  }
  return *text;
}

// Builds a double-terminated list: each entry ends in a two-byte NUL and one more closes the list.
// The single entry "A" gives 41 00 00 00 00 00, and no entries give just 00 00. An empty entry
// would look like the end of the list to a reader.
std::string string_list_bytes(const std::vector<std::string>& entries) {
  std::string bytes;
  for (const std::string& entry : entries) {
    bytes += units_to_bytes(to_units(entry));
    bytes.append(2, '\0');
  }
  bytes.append(2, '\0');
  return bytes;
}

// "A" becomes 41 00 00 00; the terminator counts towards the size of the value.
std::string text_bytes(std::string_view text) { return units_to_bytes(to_units(text)) + std::string(2, '\0'); }

// Accepts both letter cases, so "0aFF" gives the bytes 0A FF. An odd length or any other
// character, spaces included, rejects the whole text, while empty text gives an empty string.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(hex[at]);
    const int low = digit(hex[at + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Emits the lowest byte first: 0x1234 in 4 bytes is 34 12 00 00. Higher bytes that do not fit are
// dropped. The count must not exceed 8, because shifting a 64-bit value by 64 or more is
// undefined.
std::string little_endian(std::uint64_t value, std::size_t bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes; ++at) {
    out.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
  }
  return out;
}

}  // namespace setup

namespace {

// Copies `units` and a NUL into `field`, cut to fit.
template <std::size_t N>
void put_field(std::array<char16_t, N>& field, std::string_view text) {
  // Clearing the whole field removes older text and, as at most N - 1 units are copied, leaves the
  // last unit as the terminator.
  field.fill(u'\0');
  const std::u16string units = setup::to_units(text);
  std::copy_n(units.begin(), std::min(units.size(), N - 1), field.begin());
}

// Compares normalized text without touching the disk, so ".." is resolved but links are not
// followed. The added slash keeps "/a/information/x" from counting as inside "/a/inf", and the
// folder itself is not inside either. Pass the folder without a trailing slash, or nothing will
// match.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string text = path.lexically_normal().string();
  const std::string prefix = folder.lexically_normal().string() + "/";
  return text.starts_with(prefix);
}

// Writes the whole text or nothing: a 3-unit text needs room for 4 with its NUL, and a smaller
// buffer is left untouched. On success the rest of the buffer is zero.
std::uint32_t write_path(std::span<char16_t> buffer, std::string_view text) {
  const std::u16string units = setup::to_units(text);
  if (units.size() + 1 > buffer.size()) {
    return kErrorInsufficientBuffer;
  }
  std::fill(buffer.begin(), buffer.end(), u'\0');
  std::copy(units.begin(), units.end(), buffer.begin());
  return kErrorSuccess;
}

}  // namespace

DeviceInfoSet::DeviceInfoSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A set that was moved from has no state left. Only destruction, assignment and
// destroy_compatible_driver_list() may follow; the other methods read the state without checking
// it.
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet::~DeviceInfoSet() = default;

// The set starts without members; open_device() adds them one at a time.
std::expected<DeviceInfoSet, std::uint32_t> DeviceInfoSet::create_empty() {
  if (const auto error = setup::injected("SetupDiCreateDeviceInfoList")) return std::unexpected(error);
  return DeviceInfoSet(std::make_unique<State>());
}

std::expected<DeviceInfoSet, std::uint32_t> DeviceInfoSet::all_classes() {
  if (const auto error = setup::injected("SetupDiGetClassDevsW")) return std::unexpected(error);
  auto tree = setup::live_tree();
  if (!tree) return std::unexpected(kErrorInvalidData);
  auto state = std::make_unique<State>();
  // Members follow the order of the tree, and each handle is derived from the device's position in
  // it. The list is a snapshot, so devices that appear later are not added to this set.
  for (std::size_t at = 0; at < tree->tree.devices.size(); ++at) {
    const DeviceNode& device = tree->tree.devices[at];
    DeviceInfoData data;
    data.dev_inst = setup::handle_of(at);
    data.class_guid = setup::parse_guid(device.class_guid.value_or(""));
    state->add({.instance_id = device.id, .data = data});
  }
  return DeviceInfoSet(std::move(state));
}

std::uint32_t DeviceInfoSet::open_device(std::string_view instance_id, DeviceInfoData& data) {
  if (const auto error = setup::injected("SetupDiOpenDeviceInfoW")) return error;
  // The caller must fill in the structure size beforehand, as with the Windows structures; a wrong
  // size fails before anything is written.
  if (data.size != kDeviceInfoDataSize) return setup::kErrorInvalidUserBuffer;
  auto tree = setup::live_tree();
  if (!tree) return kErrorInvalidData;
  const auto position = setup::find_device(*tree, instance_id);
  if (!position) return kErrorNoSuchDevice;
  const DeviceNode& device = tree->tree.devices[*position];
  data.dev_inst = setup::handle_of(*position);
  data.class_guid = setup::parse_guid(device.class_guid.value_or(""));
  // Opening a device that is already a member refreshes its data in place, which avoids a
  // duplicate and keeps its install parameters and driver list.
  if (State::Member* existing = state_->member(data)) {
    existing->data = data;
    return kErrorSuccess;
  }
  state_->add({.instance_id = device.id, .data = data});
  return kErrorSuccess;
}

// Callers count the index up from 0 until kErrorNoMoreItems, which an empty set returns at once.
std::uint32_t DeviceInfoSet::enum_device(std::uint32_t index, DeviceInfoData& data) const {
  if (const auto error = setup::injected("SetupDiEnumDeviceInfo")) return error;
  if (data.size != kDeviceInfoDataSize) return setup::kErrorInvalidUserBuffer;
  if (index >= state_->members.size()) return kErrorNoMoreItems;
  data = state_->members[index].data;
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::get_property(const DeviceInfoData& data, DeviceProperty property, std::uint32_t& type,
                                          std::span<std::byte> buffer, std::uint32_t& required) const {
  // Cleared before anything can fail, so a caller never sees a size left over from an earlier
  // call.
  required = 0;
  if (const auto error = setup::injected("SetupDiGetDevicePropertyW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  auto tree = setup::live_tree();
  if (!tree) return kErrorInvalidData;
  // The value comes from the current tree, not from the time the set was made, so a device removed
  // since then gives kErrorNoSuchDevice.
  const auto position = setup::find_device(*tree, member->instance_id);
  if (!position) return kErrorNoSuchDevice;
  const auto value = setup::property_value(tree->tree.devices[*position], property);
  if (!value) return kErrorNotFound;
  // Type and size are reported before the buffer is checked, which allows two calls: for a 10-byte
  // value an empty buffer returns kErrorInsufficientBuffer with required set to 10, and a second
  // call with 10 bytes gets the data.
  type = value->type;
  required = static_cast<std::uint32_t>(value->bytes.size());
  if (buffer.size() < value->bytes.size()) return kErrorInsufficientBuffer;
  std::memcpy(buffer.data(), value->bytes.data(), value->bytes.size());
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::get_install_params(const DeviceInfoData& data, DeviceInstallParams& params) const {
  if (const auto error = setup::injected("SetupDiGetDeviceInstallParamsW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  if (params.size != kDeviceInstallParamsSize) return setup::kErrorInvalidUserBuffer;
  // A member whose parameters were never set reports the defaults. This overwrites the whole
  // structure, so its size field has to be checked first.
  params = member->params.value_or(DeviceInstallParams{});
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::set_install_params(const DeviceInfoData& data, const DeviceInstallParams& params) {
  if (const auto error = setup::injected("SetupDiSetDeviceInstallParamsW")) return error;
  State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  if (params.size != kDeviceInstallParamsSize) return setup::kErrorInvalidUserBuffer;
  // DriverPath must be terminated within its field.
  if (!setup::field_text(params.driver_path)) return kErrorInvalidParameter;
  // The stored parameters are replaced as a whole, so a caller who wants to change one flag should
  // read them with get_install_params() first. A driver list built earlier is not rebuilt.
  member->params = params;
  return kErrorSuccess;
}

// Works out which drivers fit the device and stores them in the member, replacing an earlier list;
// if the call fails, the earlier list stays. It may also fill in the class of the caller's data.
std::uint32_t DeviceInfoSet::build_compatible_driver_list(DeviceInfoData& data) {
  if (const auto error = setup::injected("SetupDiBuildDriverInfoList")) return error;
  State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  auto root = current_machine_root();
  auto tree = setup::live_tree();
  if (!root || !tree) return kErrorInvalidData;
  const auto position = setup::find_device(*tree, member->instance_id);
  if (!position) return kErrorNoSuchDevice;
  const DeviceNode& device = tree->tree.devices[*position];
  auto store = root->read_driver_store();
  if (!store) return kErrorInvalidData;

  std::vector<std::filesystem::path> infs;
  const DeviceInstallParams params = member->params.value_or(DeviceInstallParams{});
  // With this flag the driver path names the one INF to search, and the INF folder is not read.
  // The dereference relies on set_install_params() having refused a path that field_text() cannot
  // read.
  if ((params.flags & kDiEnumSingleInf) != 0) {
    infs.push_back(*setup::field_text(params.driver_path));
  } else {
    std::error_code error;
    // With the error code, an INF folder that cannot be opened counts as one without INFs instead
    // of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(root->inf_directory(), error)) {
      if (base::ascii_lower(entry.path().extension().string()) == ".inf") infs.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting makes the candidates reach the matching step in
    // the same order on every run.
    std::sort(infs.begin(), infs.end());
  }
  setup::CompatibleDrivers drivers = setup::compatible_drivers(device, *store, infs, params);
  // A device without a setup class takes the class of the INF that offers it drivers.
  if (data.class_guid == Guid{} && drivers.inf_class && *drivers.inf_class != Guid{}) {
    // Both copies change, so the caller sees the class at once and a later enum_device() reports
    // the same one.
    data.class_guid = *drivers.inf_class;
    member->data.class_guid = *drivers.inf_class;
  }
  member->drivers = std::move(drivers.nodes);
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::enum_compatible_driver(const DeviceInfoData& data, std::uint32_t index,
                                                    DriverInfoData& node) const {
  if (const auto error = setup::injected("SetupDiEnumDriverInfoW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  if (node.size != kDriverInfoDataSize) return setup::kErrorInvalidUserBuffer;
  // A list that was never built and one that has been read to its end give the same answer.
  if (!member->drivers || index >= member->drivers->size()) return kErrorNoMoreItems;
  const setup::BuiltNode& built = (*member->drivers)[index];
  node.driver_type = kCompatibleDriverList;
  // Numbered from 1, so the first node carries 1 and a zeroed structure never carries the number
  // of a listed node.
  node.reserved = index + 1;
  put_field(node.description, built.line.description);
  put_field(node.mfg_name, built.line.manufacturer);
  put_field(node.provider_name, built.provider);
  node.driver_date = 0;
  node.driver_version = built.version;
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::get_driver_install_params(const DeviceInfoData& data, const DriverInfoData& node,
                                                       DriverInstallParams& params) const {
  if (const auto error = setup::injected("SetupDiGetDriverInstallParamsW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  // The node has to come from the list this member holds now; one that cannot be found there is an
  // invalid parameter.
  const setup::BuiltNode* built = setup::built_node(member->drivers, node);
  if (built == nullptr) return kErrorInvalidParameter;
  if (params.size != kDriverInstallParamsSize) return setup::kErrorInvalidUserBuffer;
  // Only rank and flags are filled in; other fields keep what the caller put there.
  params.rank = built->rank;
  params.flags = built->flags;
  return kErrorSuccess;
}

// After this the member enumerates no drivers until a list is built again. Data that matches no
// member is ignored without an error.
void DeviceInfoSet::destroy_compatible_driver_list(const DeviceInfoData& data) {
  // A set whose contents moved elsewhere holds no lists.
  if (!state_) return;
  if (State::Member* member = state_->member(data)) member->drivers.reset();
}

// Records the chosen driver on the device in the stored tree. The changes are made to a copy in
// memory and stored by one write at the end, so a failure before that write leaves the stored
// devices as they were.
std::uint32_t DeviceInfoSet::install_device(const DeviceInfoData& data, const DriverInfoData& node, bool& need_reboot) {
  // The stand-in's installs take effect at once; none asks for a restart.
  need_reboot = false;
  if (const auto error = setup::injected("DiInstallDevice")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  const setup::BuiltNode* built = setup::built_node(member->drivers, node);
  if (built == nullptr) return kErrorInvalidParameter;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  auto tree = root->read_devices();
  if (!tree) return kErrorInvalidData;
  const auto device = std::ranges::find_if(tree->devices, [&](const DeviceNode& each) {
    return base::equal_ignore_ascii_case(each.id, member->instance_id);
  });
  if (device == tree->devices.end()) return kErrorNoSuchDevice;
  // The device now runs the node's driver as Windows would report it: the
  // published INF, its version in four parts and the node's install section.
  DriverNode driver = device->driver.value_or(DriverNode{});
  const std::uint64_t version = built->version;
  driver.version = std::to_string((version >> 48) & 0xFFFF) + "." + std::to_string((version >> 32) & 0xFFFF) + "." +
                   std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
  driver.provider = built->provider;
  // Only the file name is kept, in lower case: a path ending in "OEM3.INF" is recorded as
  // "oem3.inf".
  driver.inf = base::ascii_lower(std::filesystem::path(built->inf_path).filename().string());
  driver.section = built->line.install_section;
  driver.is_signed = true;
  device->driver = std::move(driver);
  // A device that had a problem before is reported as working once the driver is on it.
  device->problem_code = 0;
  if (!root->write_devices(*tree)) return kErrorInvalidData;
  return kErrorSuccess;
}

// The return value has three meanings. For a 10-unit path it is 10 when the buffer holds at least
// 11 units, and 11, the size needed with the NUL, when it does not; error stays kErrorSuccess in
// both cases. Zero means failure, with the reason in error. Callers must therefore compare the
// result with their buffer size.
std::uint32_t get_system_windows_directory(std::span<char16_t> buffer, std::uint32_t& error) {
  error = setup::injected("GetSystemWindowsDirectoryW");
  if (error != kErrorSuccess) return 0;
  auto root = current_machine_root();
  if (!root) {
    error = kErrorFileNotFound;
    return 0;
  }
  const std::u16string units = setup::to_units(root->windows_directory().string());
  if (units.size() + 1 > buffer.size()) return static_cast<std::uint32_t>(units.size() + 1);
  std::copy(units.begin(), units.end(), buffer.begin());
  buffer[units.size()] = u'\0';
  return static_cast<std::uint32_t>(units.size());
}

std::uint32_t get_inf_published_name(std::string_view inf_path, std::span<char16_t> buffer) {
  if (const auto error = setup::injected("SetupGetInfPublishedNameW")) return error;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  const std::filesystem::path path(inf_path);
  // An INF in the INF folder already has its published path, so it is returned as given, without
  // checking that the file exists.
  if (within(path, root->inf_directory())) return write_path(buffer, inf_path);
  if (!within(path, root->driver_store_directory())) return kErrorFileNotFound;
  auto store = root->read_driver_store();
  if (!store) return kErrorInvalidData;
  // The part below the store is compared with each package's folder and INF name, so a store path
  // ending in "pkg/a.inf" matches a package with folder "pkg" and INF "a.inf". Letter case counts
  // here.
  const std::filesystem::path inside = path.lexically_normal().lexically_relative(root->driver_store_directory());
  for (const StagedPackage& package : store->packages) {
    if (inside == std::filesystem::path(package.folder) / package.inf) {
      return write_path(buffer, package.published_name);
    }
  }
  return kErrorFileNotFound;
}

// The reverse of get_inf_published_name(): it leads from a published INF to its staged original. A
// path outside the INF folder gives kErrorNotFound here, where the other function uses
// kErrorFileNotFound.
std::uint32_t get_inf_driver_store_location(std::string_view inf_path, std::span<char16_t> buffer) {
  if (const auto error = setup::injected("SetupGetInfDriverStoreLocationW")) return error;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  const std::filesystem::path path(inf_path);
  if (!within(path, root->inf_directory())) return kErrorNotFound;
  auto store = root->read_driver_store();
  if (!store) return kErrorInvalidData;
  for (const StagedPackage& package : store->packages) {
    // Only the file name takes part, without regard to letter case, and the first package with
    // that name decides the result.
    if (base::equal_ignore_ascii_case(package.published_name, path.filename().string())) {
      const std::filesystem::path location = root->driver_store_directory() / package.folder / package.inf;
      std::error_code error;
      // A package may be recorded while its INF is gone from disk, which counts as not found. A
      // failed lookup does too, because the error code overload does not throw.
      if (!std::filesystem::exists(location, error)) return kErrorNotFound;
      return write_path(buffer, location.string());
    }
  }
  return kErrorNotFound;
}

// Follows symbolic links on disk, unlike the textual comparison in within(), so the path must
// exist. A missing path or a loop of links comes back as an error naming the path.
Result<std::filesystem::path> resolve_final_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) {
    return fail_system(error.value(), "Cannot resolve " + path.string() + ": ");
  }
  return resolved;
}

namespace test_seam {

// Replaces any earlier hook; an empty function turns injection off again. The hook stays for the
// whole process, so a test should clear it when done.
void set_device_call_hook(std::function<std::uint32_t(std::string_view call)> hook) {
  setup::call_hook() = std::move(hook);
}

}  // namespace test_seam

}  // namespace quillet::platform
