// The bytes of Windows' 64-bit SP_DRVINFO_DETAIL_DATA_W, filled from the node's
// INF line as Windows fills them, with the two-call size protocol.

#include <algorithm>
#include <cstring>

#include "platform/linux/device_setup_standin.h"

namespace quillet::platform {
namespace setup {
namespace {

// Builds the driver detail as one byte string, a fixed part followed by the device IDs, and copies
// it to the caller. get_driver_detail finds the set's member and its built node, and detail_bytes
// then reads that node's INF line again. The field writers put values at given offsets into a
// string that starts out zeroed. Text is cut to one unit less than its field, so the zero after it
// remains as the terminator.
void put_units(std::string& bytes, std::size_t at, std::string_view text, std::size_t capacity) {
  const std::u16string units = to_units(text);
  const std::size_t count = std::min(units.size(), capacity - 1);
  for (std::size_t each = 0; each < count; ++each) {
    bytes[at + 2 * each] = static_cast<char>(units[each] & 0xFF);
    bytes[at + 2 * each + 1] = static_cast<char>(units[each] >> 8);
  }
}

// Overwrites four bytes in place and does not grow the string, so the offset plus four must lie
// within it.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  const std::string encoded = little_endian(value, 4);
  std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// The detail as Windows fills it, read again from the node's INF line.
std::optional<std::string> detail_bytes(const BuiltNode& built) {
  // Because the file is read anew, an INF that was removed after the list was built yields no
  // detail, and an edited one yields its present text.
  const auto inf = read_model_inf(built.inf_path);
  if (!inf) return std::nullopt;
  const auto* models = section(*inf, built.line.models_section);
  // The line number is a position within the section, as model_lines stored it, and a shortened
  // section may no longer reach it.
  if (models == nullptr || built.line.line >= models->size()) return std::nullopt;
  const std::vector<std::string> values = split_fields((*models)[built.line.line].value);
  if (values.size() < 2) return std::nullopt;
  // A hardware ID of 5 units takes 6 with its zero, or 12 bytes. The 6 is also where the
  // compatible IDs start, counted in units from the start of the ID area.
  std::string area = units_to_bytes(to_units(values[1])) + std::string(2, '\0');
  const std::uint32_t hardware_units = static_cast<std::uint32_t>(area.size() / 2);
  std::string compatible;
  for (std::size_t at = 2; at < values.size(); ++at) {
    compatible += units_to_bytes(to_units(values[at])) + std::string(2, '\0');
  }
  // The extra zero closes the list: IDs of 1 and 2 units take 2 + 3 + 1 = 6 units. Without
  // compatible IDs, a single zero follows the hardware ID instead, while offset and length are
  // both 0.
  if (!compatible.empty()) compatible.append(2, '\0');
  area += compatible.empty() ? std::string(2, '\0') : compatible;
  // Ends exactly where the hardware ID begins, so appending the area puts the ID at its proper
  // offset.
  std::string bytes(kDriverDetailHardwareIdAt, '\0');
  put_u32(bytes, 0, kDriverDetailSize);
  put_u32(bytes, kDriverDetailCompatIdsOffsetAt, compatible.empty() ? 0 : hardware_units);
  put_u32(bytes, kDriverDetailCompatIdsLengthAt, static_cast<std::uint32_t>(compatible.size() / 2));
  put_units(bytes, kDriverDetailSectionNameAt, values[0], kMaxNameUnits);
  put_units(bytes, kDriverDetailInfFileNameAt, built.inf_path, kMaxPathUnits);
  put_units(bytes, kDriverDetailDescriptionAt, substitute(*inf, (*models)[built.line.line].key), kMaxNameUnits);
  return bytes + area;
}

}  // namespace setup

std::uint32_t DeviceInfoSet::get_driver_detail(const DeviceInfoData& data, const DriverInfoData& node,
                                               std::span<std::byte> buffer, std::uint32_t& required) const {
  required = 0;
  if (const auto error = setup::injected("SetupDiGetDriverInfoDetailW")) return error;
  const State::Member* member = state_->member(data);
  if (member == nullptr) return kErrorInvalidParameter;
  const setup::BuiltNode* built = setup::built_node(member->drivers, node);
  if (built == nullptr) return kErrorInvalidParameter;
  // An empty buffer is the call that asks for the size, so it skips this check. A buffer under
  // four bytes leaves size_field at 0 and is refused.
  if (!buffer.empty()) {
    std::uint32_t size_field = 0;
    if (buffer.size() >= 4) std::memcpy(&size_field, buffer.data(), 4);
    if (size_field != kDriverDetailSize) return setup::kErrorInvalidUserBuffer;
  }
  const auto bytes = setup::detail_bytes(*built);
  if (!bytes) return kErrorFileNotFound;
  // Set before the size test, so that the caller learns the needed size along with the
  // insufficient buffer error.
  required = static_cast<std::uint32_t>(bytes->size());
  if (buffer.size() < bytes->size()) {
    // Windows fills the fixed part when it fits and still asks for the whole.
    if (buffer.size() >= kDriverDetailSize) std::memcpy(buffer.data(), bytes->data(), kDriverDetailSize);
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer.data(), bytes->data(), bytes->size());
  return kErrorSuccess;
}

}  // namespace quillet::platform
