// RegGetValueW over the machine root's registry: a stored value in the bytes and
// type Windows would give, with the two-call size protocol.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "base/ascii.h"
#include "platform/linux/device_setup_standin.h"

namespace quillet::platform {
namespace {

// ERROR_MORE_DATA.
inline constexpr std::uint32_t kSetupErrorMoreData = 234;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

inline constexpr std::string_view kMachineHive = "HKEY_LOCAL_MACHINE\\";

}  // namespace

std::uint32_t get_machine_registry_value(std::string_view key_path, std::string_view value_name, std::uint32_t& type,
                                         std::span<std::byte> data, std::uint32_t& size) {
  // Zeroed before any check, so a call that fails before the value is encoded reports no bytes;
  // type keeps the caller's value in that case.
  size = 0;
  if (const auto error = setup::injected("RegGetValueW")) return error;
  auto root = current_machine_root();
  if (!root) return kErrorInvalidData;
  auto registry = root->read_registry();
  if (!registry) return kErrorInvalidData;
  const std::string full = std::string(kMachineHive) + std::string(key_path);
  // Key and value names match without regard to ASCII case, hence a scan instead of an exact
  // lookup; of two names differing only in case, the first met wins.
  const auto key = std::find_if(registry->keys.begin(), registry->keys.end(),
                                [&](const auto& each) { return base::equal_ignore_ascii_case(each.first, full); });
  if (key == registry->keys.end()) return kErrorFileNotFound;
  const auto value = std::find_if(key->second.begin(), key->second.end(), [&](const auto& each) {
    return base::equal_ignore_ascii_case(each.first, value_name);
  });
  if (value == key->second.end()) return kErrorFileNotFound;
  const RegistryValue& stored = value->second;
  // Kind names, unlike key names, must match exactly: "dword" ends in kErrorInvalidData.
  static const std::map<std::string, std::uint32_t, std::less<>> kTypes{
      {"String", kRegSz},   {"ExpandString", kRegExpandSz}, {"Binary", kRegBinary},
      {"DWord", kRegDword}, {"MultiString", kRegMultiSz},   {"QWord", kRegQword}};
  const auto kind = kTypes.find(stored.kind);
  if (kind == kTypes.end()) return kErrorInvalidData;
  std::string bytes;
  // Stored hex wins over number and text whatever the kind; hex that does not decode gives an
  // empty value, not an error.
  if (stored.hex) {
    bytes = setup::from_hex(*stored.hex).value_or(std::string());
  } else if (kind->second == kRegDword || kind->second == kRegQword) {
    // A missing number counts as 0, still at the kind's full width.
    bytes = setup::little_endian(stored.number.value_or(0), kind->second == kRegDword ? 4 : 8);
  } else if (kind->second == kRegMultiSz) {
    std::vector<std::string> entries;
    const std::string text = stored.text.value_or("");
    // "a\nb" gives "a" (0 to 1), then "b" (2 to 3), and start 4 ends the loop. A trailing newline
    // adds no entry, but a doubled one adds an empty entry.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      entries.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    bytes = setup::string_list_bytes(entries);
  } else if (stored.text) {
    bytes = setup::text_bytes(*stored.text);
  }
  type = kind->second;
  // Set ahead of the buffer checks, as both early returns must tell the caller the size needed:
  // for 12 bytes, an empty span gets success and an 8-byte span gets 234, each with size 12 and
  // nothing copied.
  size = static_cast<std::uint32_t>(bytes.size());
  if (data.empty()) return kErrorSuccess;
  if (data.size() < bytes.size()) return kSetupErrorMoreData;
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return kErrorSuccess;
}

}  // namespace quillet::platform
