#include "platform/device_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf16.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/system_error.h"
#include "platform/linux/test_seams.h"

namespace quillet::platform {
namespace {

// ERROR_MORE_DATA and ERROR_INVALID_USER_BUFFER.
inline constexpr std::uint32_t kSetupErrorMoreData = 234;
inline constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;

// Windows reads no INF larger than this into a driver list here.
inline constexpr std::uintmax_t kMaxModelInfBytes = 8 * 1024 * 1024;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

inline constexpr std::string_view kMachineHive = "HKEY_LOCAL_MACHINE\\";

std::function<std::uint32_t(std::string_view)>& call_hook() {
  static std::function<std::uint32_t(std::string_view)> hook;
  return hook;
}

// The failure a test asked for at this call, or 0.
std::uint32_t injected(std::string_view call) { return call_hook() ? call_hook()(call) : kErrorSuccess; }

std::u16string to_units(std::string_view text) {
  const std::string bytes = base::encode_utf16le(text);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t at = 0; at < units.size(); ++at) {
    units[at] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * at]) |
                                      (static_cast<unsigned char>(bytes[2 * at + 1]) << 8));
  }
  return units;
}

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
  const auto end = std::find(field.begin(), field.end(), u'\0');
  if (end == field.end()) {
    return std::nullopt;
  }
  auto text = base::decode_utf16le(units_to_bytes(std::u16string_view(field.data(), end - field.begin())));
  if (!text) {
    return std::nullopt;
  }
  return *text;
}

// Copies `units` and a NUL into `field`, cut to fit.
template <std::size_t N>
void put_field(std::array<char16_t, N>& field, std::string_view text) {
  field.fill(u'\0');
  const std::u16string units = to_units(text);
  std::copy_n(units.begin(), std::min(units.size(), N - 1), field.begin());
}

std::string string_list_bytes(const std::vector<std::string>& entries) {
  std::string bytes;
  for (const std::string& entry : entries) {
    bytes += units_to_bytes(to_units(entry));
    bytes.append(2, '\0');
  }
  bytes.append(2, '\0');
  return bytes;
}

std::string text_bytes(std::string_view text) { return units_to_bytes(to_units(text)) + std::string(2, '\0'); }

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

std::string little_endian(std::uint64_t value, std::size_t bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes; ++at) {
    out.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
  }
  return out;
}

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

// The device tree with its devices indexed by instance identity in lower case.
struct LiveTree {
  DeviceTree tree{};
  std::map<std::string, std::size_t> positions{};
};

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

struct PropertyValue {
  std::uint32_t type = 0;
  std::string bytes{};
};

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

// --- The INF model that driver lists are built from. ---

struct InfLine {
  std::string key{};
  std::string value{};
};

struct ModelInf {
  std::map<std::string, std::vector<InfLine>> sections{};
};

std::string strip_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '"') quoted = !quoted;
    if (line[at] == ';' && !quoted) return std::string(base::trim_ascii_white_space(line.substr(0, at)));
  }
  return std::string(base::trim_ascii_white_space(line));
}

std::string unquote(std::string_view text) {
  text = base::trim_ascii_white_space(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

std::vector<std::string> split_fields(std::string_view value) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    fields.push_back(
        unquote(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::optional<ModelInf> read_model_inf(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxModelInfBytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  if (bytes.starts_with("\xFF\xFE")) {
    auto decoded = base::decode_utf16le(std::string_view(bytes).substr(2));
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  }
  ModelInf inf;
  std::vector<InfLine>* current = nullptr;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = strip_comment(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      current = &inf.sections[base::ascii_lower(base::trim_ascii_white_space(line.substr(1, line.size() - 2)))];
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      current->push_back({"", line});
    } else {
      current->push_back({std::string(base::trim_ascii_white_space(std::string_view(line).substr(0, equals))),
                          std::string(base::trim_ascii_white_space(std::string_view(line).substr(equals + 1)))});
    }
  }
  return inf;
}

const std::vector<InfLine>* section(const ModelInf& inf, std::string_view name) {
  const auto found = inf.sections.find(base::ascii_lower(name));
  return found == inf.sections.end() ? nullptr : &found->second;
}

std::string substitute(const ModelInf& inf, std::string_view value) {
  const std::string text = unquote(value);
  if (text.size() >= 2 && text.front() == '%' && text.back() == '%') {
    if (const auto* strings = section(inf, "strings")) {
      const std::string key = text.substr(1, text.size() - 2);
      for (const InfLine& line : *strings) {
        if (base::equal_ignore_ascii_case(line.key, key)) return unquote(line.value);
      }
    }
  }
  return text;
}

std::string version_field(const ModelInf& inf, std::string_view key) {
  if (const auto* version = section(inf, "version")) {
    for (const InfLine& line : *version) {
      if (base::equal_ignore_ascii_case(line.key, key)) return substitute(inf, line.value);
    }
  }
  return {};
}

std::uint64_t packed_version(std::string_view text) {
  std::uint64_t packed = 0;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty() || part.size() > 5 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return 0;
    }
    const std::uint64_t value = std::stoull(std::string(part));
    if (value > 0xFFFF) return 0;
    packed = (packed << 16) | value;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 ? packed : 0;
}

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

// The models sections the [Manufacturer] section names for 64-bit x86 Windows.
std::vector<ModelLine> model_lines(const ModelInf& inf) {
  std::vector<ModelLine> lines;
  const auto* manufacturers = section(inf, "manufacturer");
  if (manufacturers == nullptr) return lines;
  for (const InfLine& entry : *manufacturers) {
    const std::vector<std::string> fields = split_fields(entry.value);
    std::string models = fields.front();
    for (std::size_t at = 1; at < fields.size(); ++at) {
      if (base::ascii_lower(fields[at]).starts_with("ntamd64")) {
        models += "." + fields[at];
        break;
      }
    }
    const auto* models_lines = section(inf, models);
    if (models_lines == nullptr) continue;
    for (std::size_t at = 0; at < models_lines->size(); ++at) {
      const std::vector<std::string> values = split_fields((*models_lines)[at].value);
      if (values.size() < 2 || values[1].empty()) continue;
      ModelLine line{.models_section = models,
                     .line = at,
                     .description = substitute(inf, (*models_lines)[at].key),
                     .manufacturer = substitute(inf, entry.key),
                     .install_section = values[0],
                     .hardware_id = values[1],
                     .compatible_ids = {values.begin() + 2, values.end()}};
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::optional<std::size_t> id_position(const std::vector<std::string>& ids, std::string_view id) {
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (base::equal_ignore_ascii_case(ids[at], id)) return at;
  }
  return std::nullopt;
}

// Windows' rank: a hardware-ID match beats a compatible-ID match, earlier IDs beat later ones.
std::optional<std::uint32_t> node_rank(const DeviceNode& device, const ModelLine& line) {
  if (auto at = id_position(device.hardware_ids, line.hardware_id)) return static_cast<std::uint32_t>(*at);
  if (auto at = id_position(device.compatible_ids, line.hardware_id)) return 0x1000 + static_cast<std::uint32_t>(*at);
  for (const std::string& id : line.compatible_ids) {
    if (auto at = id_position(device.hardware_ids, id)) return 0x2000 + static_cast<std::uint32_t>(*at);
    if (auto at = id_position(device.compatible_ids, id)) return 0x3000 + static_cast<std::uint32_t>(*at);
  }
  return std::nullopt;
}

struct BuiltNode {
  std::string inf_path{};
  ModelLine line{};
  std::string provider{};
  std::uint64_t version = 0;
  std::uint32_t rank = 0;
  std::uint32_t flags = 0;
};

std::uint32_t node_flags(const DriverStoreState& store, const std::filesystem::path& inf,
                         std::string_view hardware_id) {
  std::uint32_t flags = 0;
  for (const DriverNodeFlags& rule : store.node_flags) {
    if (base::equal_ignore_ascii_case(rule.inf, inf.filename().string()) &&
        base::equal_ignore_ascii_case(rule.hardware_id, hardware_id)) {
      flags |= rule.flags;
    }
  }
  return flags;
}

bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string text = path.lexically_normal().string();
  const std::string prefix = folder.lexically_normal().string() + "/";
  return text.starts_with(prefix);
}

std::uint32_t write_path(std::span<char16_t> buffer, std::string_view text) {
  const std::u16string units = to_units(text);
  if (units.size() + 1 > buffer.size()) {
    return kErrorInsufficientBuffer;
  }
  std::fill(buffer.begin(), buffer.end(), u'\0');
  std::copy(units.begin(), units.end(), buffer.begin());
  return kErrorSuccess;
}

}  // namespace

struct DeviceInfoSet::State {
  struct Member {
    std::string instance_id{};
    DeviceInfoData data{};
    // Windows' defaults until the caller stores its own.
    std::optional<DeviceInstallParams> params{};
    std::optional<std::vector<BuiltNode>> drivers{};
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

DeviceInfoSet::DeviceInfoSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet::~DeviceInfoSet() = default;

std::expected<DeviceInfoSet, std::uint32_t> DeviceInfoSet::create_empty() {
  if (const auto error = injected("SetupDiCreateDeviceInfoList")) return std::unexpected(error);
  return DeviceInfoSet(std::make_unique<State>());
}

std::expected<DeviceInfoSet, std::uint32_t> DeviceInfoSet::all_classes() {
  if (const auto error = injected("SetupDiGetClassDevsW")) return std::unexpected(error);
  auto tree = live_tree();
  if (!tree) return std::unexpected(kErrorInvalidData);
  auto state = std::make_unique<State>();
  for (std::size_t at = 0; at < tree->tree.devices.size(); ++at) {
    const DeviceNode& device = tree->tree.devices[at];
    DeviceInfoData data;
    data.dev_inst = handle_of(at);
    data.class_guid = parse_guid(device.class_guid.value_or(""));
    state->add({.instance_id = device.id, .data = data});
  }
  return DeviceInfoSet(std::move(state));
}

std::uint32_t DeviceInfoSet::open_device(std::string_view instance_id, DeviceInfoData& data) {
  if (const auto error = injected("SetupDiOpenDeviceInfoW")) return error;
  if (data.size != kDeviceInfoDataSize) return kErrorInvalidUserBuffer;
  auto tree = live_tree();
  if (!tree) return kErrorInvalidData;
  const auto position = find_device(*tree, instance_id);
  if (!position) return kErrorNoSuchDevice;
  const DeviceNode& device = tree->tree.devices[*position];
  data.dev_inst = handle_of(*position);
  data.class_guid = parse_guid(device.class_guid.value_or(""));
  if (State::Member* existing = state_->member(data)) {
    existing->data = data;
    return kErrorSuccess;
  }
  state_->add({.instance_id = device.id, .data = data});
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::enum_device(std::uint32_t index, DeviceInfoData& data) const {
  if (const auto error = injected("SetupDiEnumDeviceInfo")) return error;
  if (data.size != kDeviceInfoDataSize) return kErrorInvalidUserBuffer;
  if (index >= state_->members.size()) return kErrorNoMoreItems;
  data = state_->members[index].data;
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::get_property(const DeviceInfoData& data, DeviceProperty property, std::uint32_t& type,
                                          std::span<std::byte> buffer, std::uint32_t& required) const {
  required = 0;
  if (const auto error = injected("SetupDiGetDevicePropertyW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  auto tree = live_tree();
  if (!tree) return kErrorInvalidData;
  const auto position = find_device(*tree, member->instance_id);
  if (!position) return kErrorNoSuchDevice;
  const auto value = property_value(tree->tree.devices[*position], property);
  if (!value) return kErrorNotFound;
  type = value->type;
  required = static_cast<std::uint32_t>(value->bytes.size());
  if (buffer.size() < value->bytes.size()) return kErrorInsufficientBuffer;
  std::memcpy(buffer.data(), value->bytes.data(), value->bytes.size());
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::get_install_params(const DeviceInfoData& data, DeviceInstallParams& params) const {
  if (const auto error = injected("SetupDiGetDeviceInstallParamsW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  if (params.size != kDeviceInstallParamsSize) return kErrorInvalidUserBuffer;
  params = member->params.value_or(DeviceInstallParams{});
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::set_install_params(const DeviceInfoData& data, const DeviceInstallParams& params) {
  if (const auto error = injected("SetupDiSetDeviceInstallParamsW")) return error;
  State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  if (params.size != kDeviceInstallParamsSize) return kErrorInvalidUserBuffer;
  // DriverPath must be terminated within its field.
  if (!field_text(params.driver_path)) return kErrorInvalidParameter;
  member->params = params;
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::build_compatible_driver_list(DeviceInfoData& data) {
  if (const auto error = injected("SetupDiBuildDriverInfoList")) return error;
  State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  auto root = current_machine_root();
  auto tree = live_tree();
  if (!root || !tree) return kErrorInvalidData;
  const auto position = find_device(*tree, member->instance_id);
  if (!position) return kErrorNoSuchDevice;
  const DeviceNode& device = tree->tree.devices[*position];
  auto store = root->read_driver_store();
  if (!store) return kErrorInvalidData;

  std::vector<std::filesystem::path> infs;
  const DeviceInstallParams params = member->params.value_or(DeviceInstallParams{});
  if ((params.flags & kDiEnumSingleInf) != 0) {
    infs.push_back(*field_text(params.driver_path));
  } else {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root->inf_directory(), error)) {
      if (base::ascii_lower(entry.path().extension().string()) == ".inf") infs.push_back(entry.path());
    }
    std::sort(infs.begin(), infs.end());
  }
  std::vector<BuiltNode> nodes;
  std::optional<Guid> inf_class;
  for (const std::filesystem::path& path : infs) {
    const auto inf = read_model_inf(path);
    if (!inf) continue;
    for (ModelLine& line : model_lines(*inf)) {
      const auto rank = node_rank(device, line);
      if (!rank) continue;
      const std::uint32_t flags = node_flags(*store, path, line.hardware_id);
      if ((flags & kDnfExcludeFromList) != 0 && (params.flags_ex & kDiFlagsExAllowExcludedDrivers) == 0) {
        continue;
      }
      inf_class = parse_guid(version_field(*inf, "ClassGuid"));
      nodes.push_back({.inf_path = path.string(),
                       .line = std::move(line),
                       .provider = version_field(*inf, "Provider"),
                       .version = packed_version(split_fields(version_field(*inf, "DriverVer")).back()),
                       .rank = *rank,
                       .flags = flags});
    }
  }
  // A device without a setup class takes the class of the INF that offers it drivers.
  if (data.class_guid == Guid{} && inf_class && *inf_class != Guid{}) {
    data.class_guid = *inf_class;
    member->data.class_guid = *inf_class;
  }
  member->drivers = std::move(nodes);
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::enum_compatible_driver(const DeviceInfoData& data, std::uint32_t index,
                                                    DriverInfoData& node) const {
  if (const auto error = injected("SetupDiEnumDriverInfoW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  if (node.size != kDriverInfoDataSize) return kErrorInvalidUserBuffer;
  if (!member->drivers || index >= member->drivers->size()) return kErrorNoMoreItems;
  const BuiltNode& built = (*member->drivers)[index];
  node.driver_type = kCompatibleDriverList;
  node.reserved = index + 1;
  put_field(node.description, built.line.description);
  put_field(node.mfg_name, built.line.manufacturer);
  put_field(node.provider_name, built.provider);
  node.driver_date = 0;
  node.driver_version = built.version;
  return kErrorSuccess;
}

namespace {

const BuiltNode* built_node(const std::optional<std::vector<BuiltNode>>& drivers, const DriverInfoData& node) {
  if (!drivers || node.reserved == 0 || node.reserved > drivers->size()) return nullptr;
  return &(*drivers)[node.reserved - 1];
}

void put_units(std::string& bytes, std::size_t at, std::string_view text, std::size_t capacity) {
  const std::u16string units = to_units(text);
  const std::size_t count = std::min(units.size(), capacity - 1);
  for (std::size_t each = 0; each < count; ++each) {
    bytes[at + 2 * each] = static_cast<char>(units[each] & 0xFF);
    bytes[at + 2 * each + 1] = static_cast<char>(units[each] >> 8);
  }
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  const std::string encoded = little_endian(value, 4);
  std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The detail as Windows fills it, read again from the node's INF line.
std::optional<std::string> detail_bytes(const BuiltNode& built) {
  const auto inf = read_model_inf(built.inf_path);
  if (!inf) return std::nullopt;
  const auto* models = section(*inf, built.line.models_section);
  if (models == nullptr || built.line.line >= models->size()) return std::nullopt;
  const std::vector<std::string> values = split_fields((*models)[built.line.line].value);
  if (values.size() < 2) return std::nullopt;
  std::string area = units_to_bytes(to_units(values[1])) + std::string(2, '\0');
  const std::uint32_t hardware_units = static_cast<std::uint32_t>(area.size() / 2);
  std::string compatible;
  for (std::size_t at = 2; at < values.size(); ++at) {
    compatible += units_to_bytes(to_units(values[at])) + std::string(2, '\0');
  }
  if (!compatible.empty()) compatible.append(2, '\0');
  area += compatible.empty() ? std::string(2, '\0') : compatible;
  std::string bytes(kDriverDetailHardwareIdAt, '\0');
  put_u32(bytes, 0, kDriverDetailSize);
  put_u32(bytes, kDriverDetailCompatIdsOffsetAt, compatible.empty() ? 0 : hardware_units);
  put_u32(bytes, kDriverDetailCompatIdsLengthAt, static_cast<std::uint32_t>(compatible.size() / 2));
  put_units(bytes, kDriverDetailSectionNameAt, values[0], kMaxNameUnits);
  put_units(bytes, kDriverDetailInfFileNameAt, built.inf_path, kMaxPathUnits);
  put_units(bytes, kDriverDetailDescriptionAt, substitute(*inf, (*models)[built.line.line].key), kMaxNameUnits);
  return bytes + area;
}

}  // namespace

std::uint32_t DeviceInfoSet::get_driver_detail(const DeviceInfoData& data, const DriverInfoData& node,
                                               std::span<std::byte> buffer, std::uint32_t& required) const {
  required = 0;
  if (const auto error = injected("SetupDiGetDriverInfoDetailW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  const BuiltNode* built = built_node(member->drivers, node);
  if (built == nullptr) return kErrorInvalidParameter;
  if (!buffer.empty()) {
    std::uint32_t size_field = 0;
    if (buffer.size() >= 4) std::memcpy(&size_field, buffer.data(), 4);
    if (size_field != kDriverDetailSize) return kErrorInvalidUserBuffer;
  }
  const auto bytes = detail_bytes(*built);
  if (!bytes) return kErrorFileNotFound;
  required = static_cast<std::uint32_t>(bytes->size());
  if (buffer.size() < bytes->size()) {
    // Windows fills the fixed part when it fits and still asks for the whole.
    if (buffer.size() >= kDriverDetailSize) std::memcpy(buffer.data(), bytes->data(), kDriverDetailSize);
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer.data(), bytes->data(), bytes->size());
  return kErrorSuccess;
}

std::uint32_t DeviceInfoSet::get_driver_install_params(const DeviceInfoData& data, const DriverInfoData& node,
                                                       DriverInstallParams& params) const {
  if (const auto error = injected("SetupDiGetDriverInstallParamsW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  const BuiltNode* built = built_node(member->drivers, node);
  if (built == nullptr) return kErrorInvalidParameter;
  if (params.size != kDriverInstallParamsSize) return kErrorInvalidUserBuffer;
  params.rank = built->rank;
  params.flags = built->flags;
  return kErrorSuccess;
}

void DeviceInfoSet::destroy_compatible_driver_list(const DeviceInfoData& data) {
  // A set whose contents moved elsewhere holds no lists.
  if (!state_) return;
  if (State::Member* member = state_->member(data)) member->drivers.reset();
}

std::expected<std::uint32_t, std::uint32_t> locate_device_node(std::string_view instance_id) {
  if (const auto error = injected("CM_Locate_DevNodeW")) return std::unexpected(error);
  auto tree = live_tree();
  if (!tree) return std::unexpected(kConfigNoSuchDevnode);
  const auto position = find_device(*tree, instance_id);
  // A phantom device keeps its properties but has no live device node.
  if (!position || !tree->tree.devices[*position].present.value_or(true)) return std::unexpected(kConfigNoSuchDevnode);
  return handle_of(*position);
}

std::uint32_t get_machine_registry_value(std::string_view key_path, std::string_view value_name, std::uint32_t& type,
                                         std::span<std::byte> data, std::uint32_t& size) {
  size = 0;
  if (const auto error = injected("RegGetValueW")) return error;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  auto registry = root->read_registry();
  if (!registry) return kErrorInvalidData;
  const std::string full = std::string(kMachineHive) + std::string(key_path);
  const auto key = std::find_if(registry->keys.begin(), registry->keys.end(),
                                [&](const auto& each) { return base::equal_ignore_ascii_case(each.first, full); });
  if (key == registry->keys.end()) return kErrorFileNotFound;
  const auto value = std::find_if(key->second.begin(), key->second.end(), [&](const auto& each) {
    return base::equal_ignore_ascii_case(each.first, value_name);
  });
  if (value == key->second.end()) return kErrorFileNotFound;
  const RegistryValue& stored = value->second;
  static const std::map<std::string, std::uint32_t, std::less<>> kTypes{
      {"String", kRegSz},   {"ExpandString", kRegExpandSz}, {"Binary", kRegBinary},
      {"DWord", kRegDword}, {"MultiString", kRegMultiSz},   {"QWord", kRegQword}};
  const auto kind = kTypes.find(stored.kind);
  if (kind == kTypes.end()) return kErrorInvalidData;
  std::string bytes;
  if (stored.hex) {
    bytes = from_hex(*stored.hex).value_or(std::string());
  } else if (kind->second == kRegDword || kind->second == kRegQword) {
    bytes = little_endian(stored.number.value_or(0), kind->second == kRegDword ? 4 : 8);
  } else if (kind->second == kRegMultiSz) {
    std::vector<std::string> entries;
    const std::string text = stored.text.value_or("");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      entries.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    bytes = string_list_bytes(entries);
  } else if (stored.text) {
    bytes = text_bytes(*stored.text);
  }
  type = kind->second;
  size = static_cast<std::uint32_t>(bytes.size());
  if (data.empty()) return kErrorSuccess;
  if (data.size() < bytes.size()) return kSetupErrorMoreData;
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return kErrorSuccess;
}

std::uint32_t get_system_windows_directory(std::span<char16_t> buffer, std::uint32_t& error) {
  error = injected("GetSystemWindowsDirectoryW");
  if (error != kErrorSuccess) return 0;
  auto root = current_machine_root();
  if (!root) {
    error = kErrorFileNotFound;
    return 0;
  }
  const std::u16string units = to_units(root->windows_directory().string());
  if (units.size() + 1 > buffer.size()) return static_cast<std::uint32_t>(units.size() + 1);
  std::copy(units.begin(), units.end(), buffer.begin());
  buffer[units.size()] = u'\0';
  return static_cast<std::uint32_t>(units.size());
}

std::uint32_t get_inf_published_name(std::string_view inf_path, std::span<char16_t> buffer) {
  if (const auto error = injected("SetupGetInfPublishedNameW")) return error;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  const std::filesystem::path path(inf_path);
  if (within(path, root->inf_directory())) return write_path(buffer, inf_path);
  if (!within(path, root->driver_store_directory())) return kErrorFileNotFound;
  auto store = root->read_driver_store();
  if (!store) return kErrorInvalidData;
  const std::filesystem::path inside = path.lexically_normal().lexically_relative(root->driver_store_directory());
  for (const StagedPackage& package : store->packages) {
    if (inside == std::filesystem::path(package.folder) / package.inf) {
      return write_path(buffer, package.published_name);
    }
  }
  return kErrorFileNotFound;
}

std::uint32_t get_inf_driver_store_location(std::string_view inf_path, std::span<char16_t> buffer) {
  if (const auto error = injected("SetupGetInfDriverStoreLocationW")) return error;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  const std::filesystem::path path(inf_path);
  if (!within(path, root->inf_directory())) return kErrorNotFound;
  auto store = root->read_driver_store();
  if (!store) return kErrorInvalidData;
  for (const StagedPackage& package : store->packages) {
    if (base::equal_ignore_ascii_case(package.published_name, path.filename().string())) {
      const std::filesystem::path location = root->driver_store_directory() / package.folder / package.inf;
      std::error_code error;
      if (!std::filesystem::exists(location, error)) return kErrorNotFound;
      return write_path(buffer, location.string());
    }
  }
  return kErrorNotFound;
}

Result<std::filesystem::path> resolve_final_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) {
    return fail_system(error.value(), "Cannot resolve " + path.string() + ": ");
  }
  return resolved;
}

namespace test_seam {

void set_device_call_hook(std::function<std::uint32_t(std::string_view call)> hook) { call_hook() = std::move(hook); }

}  // namespace test_seam

}  // namespace quillet::platform
