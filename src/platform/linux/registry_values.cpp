#include "platform/registry_values.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/utf16.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

inline constexpr std::string_view kSoftwareKey = "Software";
inline constexpr std::string_view kWow32Key = "WOW6432Node";

// The store's name of a key: the hive, then the subkey as the view sees it.
std::string stored_key_name(RegistryRoot root, RegistryView view, std::string_view subkey) {
  std::string name = root == RegistryRoot::local_machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
  const bool redirected = view == RegistryView::wow32 && subkey.size() > kSoftwareKey.size() &&
                          base::equal_ignore_ascii_case(subkey.substr(0, kSoftwareKey.size()), kSoftwareKey) &&
                          subkey[kSoftwareKey.size()] == '\\';
  if (redirected) {
    name += subkey.substr(0, kSoftwareKey.size() + 1);
    name += kWow32Key;
    name += subkey.substr(kSoftwareKey.size());
  } else {
    name += subkey;
  }
  return name;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const int high = digit(hex[at]);
    const int low = digit(hex[at + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The raw bytes of a stored value and its type, or nothing when the store names an unknown kind.
std::optional<std::pair<std::uint32_t, std::string>> raw_value(const RegistryValue& stored) {
  static const std::map<std::string, std::uint32_t, std::less<>> kTypes{
      {"String", kRegistrySz},   {"ExpandString", kRegistryExpandSz}, {"Binary", kRegistryBinary},
      {"DWord", kRegistryDword}, {"MultiString", kRegistryMultiSz},   {"QWord", kRegistryQword}};
  const auto kind = kTypes.find(stored.kind);
  if (kind == kTypes.end()) {
    return std::nullopt;
  }
  std::string bytes;
  if (stored.hex) {
    auto decoded = bytes_of_hex(*stored.hex);
    if (!decoded) {
      return std::nullopt;
    }
    bytes = std::move(*decoded);
  } else if (kind->second == kRegistryDword || kind->second == kRegistryQword) {
    const std::uint64_t number = stored.number.value_or(0);
    for (std::size_t at = 0; at < (kind->second == kRegistryDword ? 4U : 8U); ++at) {
      bytes.push_back(static_cast<char>((number >> (8 * at)) & 0xFF));
    }
  } else if (stored.text) {
    bytes = base::encode_utf16le(*stored.text) + std::string(2, '\0');
  }
  return std::pair{kind->second, std::move(bytes)};
}

}  // namespace

std::uint32_t get_registry_value(RegistryRoot root, RegistryView view, std::string_view subkey,
                                 std::string_view value_name, std::uint32_t allowed_type, std::span<std::uint8_t> data,
                                 std::uint32_t& size) {
  size = 0;
  auto machine = current_machine_root();
  if (!machine) return kRegistryInvalidData;
  auto registry = machine->read_registry();
  if (!registry) return kRegistryInvalidData;
  const std::string full = stored_key_name(root, view, subkey);
  const auto key = std::find_if(registry->keys.begin(), registry->keys.end(),
                                [&](const auto& each) { return base::equal_ignore_ascii_case(each.first, full); });
  if (key == registry->keys.end()) return kRegistryFileNotFound;
  const auto value = std::find_if(key->second.begin(), key->second.end(), [&](const auto& each) {
    return base::equal_ignore_ascii_case(each.first, value_name);
  });
  if (value == key->second.end()) return kRegistryFileNotFound;
  auto raw = raw_value(value->second);
  if (!raw) return kRegistryInvalidData;
  if (raw->first != allowed_type) return kRegistryUnsupportedType;
  std::string& bytes = raw->second;
  // RegGetValueW ends a string value with a NUL even when it was stored without one.
  if (allowed_type == kRegistrySz && (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes[bytes.size() - 2] != '\0' ||
                                      bytes.back() != '\0')) {
    bytes.append(bytes.size() % 2 == 0 ? 2 : 1, '\0');
  }
  size = static_cast<std::uint32_t>(bytes.size());
  if (data.size() < bytes.size()) return kRegistryMoreData;
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return 0;
}

}  // namespace quillet::platform
