/*
 * Reads one present device's driver state and hardware IDs through SetupAPI, and turns INF names
 * and paths into absolute locations. Raw bytes come from one sizing-and-reading routine; text and
 * list readers decode them to UTF-8, and observe_device_identity assembles the state from those
 * readers. observe_recorded_device wraps that in a fresh information set and proves on the way in
 * and out that the same device was seen. Nothing is cached between calls, and a failure at any
 * step ends the whole read rather than yielding a partly filled state.
 */
#include "native_devices/recorded_device.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
#include "native_devices/wide_text.h"

namespace quillet::native_devices {
namespace {

inline constexpr std::size_t kMaxInstanceIdentityBytes = 199;

// Every instance identity byte but these, from 0x21 to 0x7E.
constexpr bool is_instance_identity_byte(char c) {
  // The range starts at 0x21, so spaces and control characters are refused, and it ends at 0x7E,
  // so bytes of multi-byte UTF-8 sequences are refused too.
  return c >= 0x21 && c <= 0x7E && c != '"' && c != '*' && c != '/' && c != '<' && c != '>' && c != '?' && c != '|';
}

}  // namespace

std::string format_windows_error(std::string_view sentence, std::uint32_t code) {
  return std::string(sentence) + " (Windows error " + std::to_string(code) + ").";
}

Error windows_error(std::string_view sentence, std::uint32_t code) {
  return Error{format_windows_error(sentence, code), ErrorKind::io, static_cast<int>(code)};
}

// Two calls are made: the first has no buffer and learns the size, the second fills a buffer of
// exactly that size. The property can change in between, so the second call's own type and size
// are the ones checked.
Result<std::string> read_recorded_device_property(const platform::DeviceInfoSet& set,
                                                  const platform::DeviceInfoData& device,
                                                  platform::DeviceProperty property, std::uint32_t type) {
  std::uint32_t first_type = 0;
  std::uint32_t size = 0;
  const std::uint32_t sized = set.get_property(device, property, first_type, {}, size);
  // Insufficient buffer is the one expected answer to a call without a buffer. Success would mean
  // there is nothing to read, so it is refused along with real errors, and the upper bound is
  // checked before anything is allocated.
  if (sized != platform::kErrorInsufficientBuffer || size == 0 || size > kMaxRecordedPropertyBytes) {
    return fail(windows_error(kCannotReadPropertyText, sized));
  }
  AlignedBuffer buffer(size);
  std::uint32_t read_type = 0;
  std::uint32_t read_size = 0;
  if (const std::uint32_t read = set.get_property(device, property, read_type, buffer.bytes(), read_size);
      read != platform::kErrorSuccess) {
    return fail(windows_error(kPropertyChangedText, read));
  }
  // A value that shrank since the sizing call is accepted and copied at its new length. One
  // reported larger than the buffer is refused, which keeps the copy below inside the buffer.
  if (read_type != type || read_size > size) {
    return fail(kUnexpectedPropertyFormatText);
  }
  std::string bytes(read_size, '\0');
  std::memcpy(bytes.data(), buffer.bytes().data(), read_size);
  return bytes;
}

Result<std::string> read_driver_text(std::span<const char16_t> field) {
  auto text = read_wide_field(field);
  if (!text) {
    // Keeps a missing terminator apart from text that cannot be converted, so the two faults reach
    // the user as different sentences.
    return fail(text.error() == WideTextFault::Unterminated ? kUnterminatedDriverFieldText : kInvalidDriverText);
  }
  return std::move(*text);
}

Result<std::string> read_recorded_device_text(const platform::DeviceInfoSet& set,
                                              const platform::DeviceInfoData& device,
                                              platform::DeviceProperty property) {
  auto bytes = read_recorded_device_property(set, device, property, platform::kPropertyTypeString);
  if (!bytes) {
    return fail(bytes.error());
  }
  // UTF-16 units take two bytes each, so an odd count means a cut unit, and even an empty string
  // would carry a two-byte terminator.
  if (bytes->empty() || bytes->size() % 2 != 0) {
    return fail(kInvalidUnicodePropertyText);
  }
  const std::vector<char16_t> units = wide_units(std::as_bytes(std::span(*bytes)));
  return read_driver_text(units);
}

Result<std::vector<std::string>> read_recorded_device_properties(const platform::DeviceInfoSet& set,
                                                                 const platform::DeviceInfoData& device) {
  auto bytes = read_recorded_device_property(set, device, platform::DeviceProperty::HardwareIds,
                                             platform::kPropertyTypeStringList);
  if (!bytes) {
    return fail(bytes.error());
  }
  if (bytes->empty() || bytes->size() % 2 != 0) {
    return fail(kInvalidUnicodePropertyText);
  }
  const std::vector<char16_t> units = wide_units(std::as_bytes(std::span(*bytes)));
  // The final two units must both be NUL: one ends the last ID, the other ends the list. This is
  // what lets the loop below search for a terminator without running off the end. A list of just
  // two NULs gives an empty result, not an error.
  if (units.size() < 2 || units[units.size() - 1] != u'\0' || units[units.size() - 2] != u'\0') {
    return fail(kInvalidHardwareIdListText);
  }
  std::vector<std::string> ids;
  std::span<const char16_t> rest(units);
  // For the units A, NUL, B, NUL, NUL the first pass takes "A" and drops two units, the second
  // takes "B" and drops two more, and the remaining NUL stops the loop.
  while (!rest.empty() && rest.front() != u'\0') {
    // The list ends with two NULs, so every entry has its own.
    auto id = read_wide_field(rest);
    if (!id) {
      return fail(kInvalidHardwareIdText);
    }
    // Tested before the append, so a list of exactly 256 IDs passes and the 257th fails the read.
    if (ids.size() == kMaxRecordedHardwareIds) {
      return fail(kHardwareIdLimitText);
    }
    const std::size_t units_used = static_cast<std::size_t>(std::find(rest.begin(), rest.end(), u'\0') - rest.begin());
    rest = rest.subspan(units_used + 1);
    ids.push_back(std::move(*id));
  }
  return ids;
}

Result<model::DriverState> observe_device_identity(const platform::DeviceInfoSet& set,
                                                   const platform::DeviceInfoData& device) {
  auto problem =
      read_recorded_device_property(set, device, platform::DeviceProperty::ProblemCode, platform::kPropertyTypeUint32);
  if (!problem) {
    return fail(problem.error());
  }
  if (problem->size() != kProblemCodeBytes) {
    return fail(kInvalidProblemCodeText);
  }
  model::DriverState state;
  for (std::size_t at = 0; at < kProblemCodeBytes; ++at) {
    // Assembles the value from little-endian bytes: 1C 00 00 00 becomes 28. The cast through
    // unsigned char matters where char is signed, since a byte such as 0x80 would otherwise spread
    // ones into the higher bits.
    state.problem_code |= static_cast<std::uint32_t>(static_cast<unsigned char>((*problem)[at])) << (8 * at);
  }
  auto id = read_recorded_device_text(set, device, platform::DeviceProperty::InstanceId);
  if (!id) {
    return fail(id.error());
  }
  state.device_id = std::move(*id);
  // Pairs each property with the address of the field it fills, so the loop writes straight into
  // the local state. A device lacking any of the three, for example one with no driver installed,
  // fails the read.
  const std::array<std::pair<platform::DeviceProperty, std::optional<std::string>*>, 3> fields{{
      {platform::DeviceProperty::DriverInfPath, &state.inf},
      {platform::DeviceProperty::DriverVersion, &state.version},
      {platform::DeviceProperty::DriverProvider, &state.provider},
  }};
  for (const auto& [property, field] : fields) {
    auto text = read_recorded_device_text(set, device, property);
    if (!text) {
      return fail(text.error());
    }
    *field = std::move(*text);
  }
  return state;
}

Result<model::DriverState> observe_recorded_device(std::string_view instance_id) {
  // The node is located first so that an absent device gets the not_found kind, which callers can
  // tell from a failure to read. The handle is kept to compare with the one the set opens.
  const auto node = platform::locate_device_node(instance_id);
  if (!node) {
    return fail(ErrorKind::not_found, kRecordedDeviceAbsentText);
  }
  auto set = platform::DeviceInfoSet::create_empty();
  if (!set) {
    return fail(windows_error(kCannotOpenRecordedSetText, set.error()));
  }
  platform::DeviceInfoData device;
  if (const std::uint32_t opened = set->open_device(instance_id, device); opened != platform::kErrorSuccess) {
    return fail(windows_error(kRecordedDeviceChangedText, opened));
  }
  if (device.dev_inst != *node) {
    // The handles differ although the open succeeded: no last error names it.
    return fail(windows_error(kRecordedDeviceChangedText, platform::kErrorSuccess));
  }
  auto state = observe_device_identity(*set, device);
  if (!state) {
    return fail(state.error());
  }
  // Last check that the properties belong to the requested instance. Case is ignored because
  // Windows treats instance IDs as case-insensitive.
  if (!base::equal_ignore_ascii_case(state->device_id, instance_id)) {
    return fail(kDifferentDeviceObservedText);
  }
  return std::move(*state);
}

// The name is joined as given, and an absolute one would replace the folder under std::filesystem
// rules, so pass a bare file name. resolve_published_inf does so by testing is_oem_inf_name first.
Result<std::filesystem::path> inf_path_in_system_directory(std::string_view inf_name) {
  std::array<char16_t, platform::kMaxPathUnits> buffer{};
  std::uint32_t error = 0;
  const std::uint32_t length = platform::get_system_windows_directory(buffer, error);
  // Zero is failure, and a length that fills the whole buffer or more leaves no room for the
  // terminator.
  if (length == 0 || length > platform::kMaxPathUnits - 1) {
    return fail(windows_error(kSystemDirectoryText, error));
  }
  auto folder = read_driver_text(buffer);
  if (!folder) {
    return fail(folder.error());
  }
  std::filesystem::path path = std::filesystem::path(*folder) / "INF" / std::string(inf_name);
  if (!path.is_absolute()) {
    return fail(kNonAbsoluteSystemDirectoryText);
  }
  return path;
}

Result<std::filesystem::path> resolve_published_inf(const std::filesystem::path& inf_path) {
  const std::string text = inf_path.string();
  if (!base::is_valid_utf8(text)) {
    return fail(kCandidatePathUnicodeText);
  }
  std::array<char16_t, platform::kMaxPathUnits> buffer{};
  if (const std::uint32_t error = platform::get_inf_published_name(text, buffer); error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotResolvePublishedInfText, error));
  }
  auto published = read_driver_text(buffer);
  if (!published) {
    return fail(published.error());
  }
  // Two answer shapes are accepted: a bare name such as oem12.inf, which is placed in the Windows
  // INF folder, and a full path, which is returned as it is. Any other relative answer is refused.
  if (is_oem_inf_name(*published)) {
    return inf_path_in_system_directory(*published);
  }
  std::filesystem::path path(*published);
  if (!path.is_absolute()) {
    return fail(kUnsupportedPublishedInfText);
  }
  return path;
}

Result<std::optional<std::filesystem::path>> resolve_driver_store_location(const std::filesystem::path& published_inf) {
  const std::string text = published_inf.string();
  if (!base::is_valid_utf8(text)) {
    return fail(kInfPathUnicodeText);
  }
  std::array<char16_t, platform::kMaxPathUnits> buffer{};
  const std::uint32_t error = platform::get_inf_driver_store_location(text, buffer);
  // Both not-found codes become a successful empty optional, so a caller must test the optional as
  // well as the result.
  if (error == platform::kErrorFileNotFound || error == platform::kErrorNotFound) {
    return std::optional<std::filesystem::path>();
  }
  if (error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotResolveDriverStoreText, error));
  }
  auto location = read_driver_text(buffer);
  if (!location) {
    return fail(location.error());
  }
  std::filesystem::path path(*location);
  if (!path.is_absolute()) {
    return fail(kNonAbsoluteDriverStoreText);
  }
  return std::optional<std::filesystem::path>(std::move(path));
}

bool same_path_text(std::string_view first, std::string_view second) {
  // Text that is not valid UTF-8 matches nothing, not even itself. Paths are compared as text, so
  // two spellings of one location, such as a short and a long name, count as different.
  return base::is_valid_utf8(first) && base::is_valid_utf8(second) && base::equal_ignore_ascii_case(first, second);
}

bool is_oem_inf_name(std::string_view name) {
  if (name.size() < kMinOemInfNameBytes || name.size() > kMaxOemInfNameBytes) {
    return false;
  }
  const std::string lower = base::ascii_lower(name);
  if (!lower.starts_with("oem") || !lower.ends_with(".inf")) {
    return false;
  }
  // Seven bytes are the fixed "oem" and ".inf"; the minimum of eight keeps this subtraction
  // positive. For oem12.inf, nine bytes long, it takes two bytes from offset 3, giving "12".
  const std::string_view digits = std::string_view(lower).substr(3, lower.size() - 7);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_device_instance_identity(std::string_view id) {
  return !id.empty() && id.size() <= kMaxInstanceIdentityBytes && id.find('\\') != std::string_view::npos &&
         std::all_of(id.begin(), id.end(), is_instance_identity_byte);
}

}  // namespace quillet::native_devices
