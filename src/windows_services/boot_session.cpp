/*
 * Turns the kernel's boot environment record into a textual identity and compares two such
 * identities. read_boot_session accepts the record after its status, length and firmware type have
 * been checked and its identifier found not to be all zero. boot_session_changed parses both texts
 * again, so a malformed one yields false.
 */
#include "windows_services/boot_session.h"

#include <algorithm>
#include <cstdint>

#include "model/operations/operation_identity.h"
#include "platform/boot_session.h"

namespace quillet::windows_services {
namespace {

constexpr std::size_t kIdentifierBytes = 16;
constexpr std::size_t kFirmwareTypeOffset = 16;
constexpr std::uint32_t kBiosFirmware = 1;
constexpr std::uint32_t kUefiFirmware = 2;

// The GUID's three leading fields are stored least significant byte first and
// written most significant first; its last eight bytes are written as stored.
std::string format_boot_identifier(const std::array<std::uint8_t, platform::kBootEnvironmentBytes>& record) {
  // Entry n is the stored position of the nth byte written. Stored bytes 33 22 11 00 55 44 77 66
  // come out as 00112233-4455-6677.
  static constexpr std::array<std::size_t, kIdentifierBytes> kOrder{3, 2, 1,  0,  5,  4,  7,  6,
                                                                    8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t at = 0; at < kOrder.size(); ++at) {
    // Positions count bytes, two digits each, so these hyphens give groups of 8, 4, 4, 4 and 12
    // digits.
    if (at == 4 || at == 6 || at == 8 || at == 10) text += '-';
    text += kDigits[record[kOrder[at]] >> 4];
    text += kDigits[record[kOrder[at]] & 0x0F];
  }
  return text;
}

}  // namespace

Result<std::string> read_boot_session() {
  auto answer = platform::query_boot_environment();
  if (!answer) {
    if (answer.error() == platform::BootQueryGap::ntdll_not_loaded) {
      return fail(ErrorKind::unavailable, kBootSessionUnavailableText);
    }
    return fail(ErrorKind::unavailable, kBootQueryUnavailableText);
  }
  std::uint32_t firmware = 0;
  for (std::size_t at = 0; at < 4; ++at) {
    // Assembled least significant byte first: 02 00 00 00 gives 2.
    firmware |= static_cast<std::uint32_t>(answer->record[kFirmwareTypeOffset + at]) << (8 * at);
  }
  // The length must match exactly, since a shorter answer would leave part of the record unfilled.
  if (answer->status != 0 || answer->returned_length != platform::kBootEnvironmentBytes ||
      (firmware != kBiosFirmware && firmware != kUefiFirmware)) {
    return fail(ErrorKind::unavailable, kBootSessionUnsupportedText);
  }
  if (std::all_of(answer->record.begin(), answer->record.begin() + kIdentifierBytes,
                  [](std::uint8_t byte) { return byte == 0; })) {
    return fail(ErrorKind::unavailable, kBootSessionEmptyText);
  }
  return format_boot_identifier(answer->record);
}

bool boot_session_changed(const std::optional<std::string>& recorded, const std::optional<std::string>& current) {
  // Without both identities there is nothing to compare, and the answer is no proven change.
  if (!recorded || !current) return false;
  const auto before = model::parse_canonical_uuid(*recorded);
  const auto now = model::parse_canonical_uuid(*current);
  return before && now && *before != *now;
}

}  // namespace quillet::windows_services
