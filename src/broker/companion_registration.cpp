/*
 * Finds the registered executable of one of the two applications and vets its path as text,
 * without touching the file. The registry locations are tried in a fixed order, and the first one
 * that holds a value decides: its protocol version, its raw UTF-16 and then its path must all
 * pass, and a failure there ends the search instead of moving on to the next location. The path
 * check also stands alone, for paths that come from elsewhere.
 */
#include "broker/companion_registration.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/byte_view.h"
#include "base/utf16.h"
#include "platform/registry_values.h"

namespace quillet::broker {
namespace {

// Windows reports this when part of the key's path is missing, so it counts as not registered.
inline constexpr std::uint32_t kErrorPathNotFound = 3;

struct RegistrationLocation {
  platform::RegistryRoot root;
  platform::RegistryView view;
};

// A per-user registration shadows a machine-wide one; the 64-bit view comes first.
inline constexpr std::array<RegistrationLocation, 4> kRegistrationLocations{{
    {platform::RegistryRoot::current_user, platform::RegistryView::native},
    {platform::RegistryRoot::current_user, platform::RegistryView::wow32},
    {platform::RegistryRoot::local_machine, platform::RegistryView::native},
    {platform::RegistryRoot::local_machine, platform::RegistryView::wow32},
}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Control characters (C0, DEL and C1), quotation marks, percent signs and slashes.
bool has_refused_character(std::string_view path) {
  for (std::size_t at = 0; at < path.size(); ++at) {
    const auto byte = static_cast<unsigned char>(path[at]);
    if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '%' || byte == '/') {
      return true;
    }
    // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F.
    if (byte == 0xC2 && at + 1 < path.size()) {
      // The bytes C2 85 (U+0085) are refused, while C2 A9 (U+00A9) passes.
      const auto next = static_cast<unsigned char>(path[at + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

bool has_unsupported_form(std::string_view path) {
  // The length test must come first, since it makes the indexing of the first three bytes valid.
  // Requiring a drive letter, colon and backslash rules out network and device paths, and a second
  // colon would name an alternate data stream.
  if (path.size() < kMinCompanionPathBytes || path.size() > kMaxCompanionPathBytes || !is_ascii_letter(path[0]) ||
      path[1] != ':' || path[2] != '\\' || has_refused_character(path) || path.find(':', 2) != std::string_view::npos) {
    return true;
  }
  std::string_view rest = path.substr(3);
  while (true) {
    const std::size_t end = rest.find('\\');
    const std::string_view piece = rest.substr(0, end);
    // Windows drops trailing dots and spaces and resolves dot pieces, so such a spelling could
    // name another file than it shows. An empty piece comes from a doubled or a final backslash.
    if (piece.empty() || piece == "." || piece == ".." || piece.back() == ' ' || piece.back() == '.') {
      return true;
    }
    if (end == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(end + 1);
  }
}

std::string registration_error(std::uint32_t status) {
  return "Cannot read companion registration (Windows error " + std::to_string(status) + ").";
}

}  // namespace

const CompanionIdentity& companion_identity(CompanionApp app) {
  return app == CompanionApp::Sibling ? kSiblingIdentity : kThisProductIdentity;
}

bool is_expected_executable_name(CompanionApp app, std::string_view file_name) {
  return base::equal_ignore_ascii_case(file_name, companion_identity(app).executable_name);
}

Result<std::string> check_companion_path(std::string_view path, CompanionApp app) {
  if (has_unsupported_form(path)) {
    return fail(kUnsupportedCompanionPathText);
  }
  // The form check has ensured a backslash at index 2, so `rfind` finds one: "C:\Apps\tool.exe"
  // yields "tool.exe".
  if (!is_expected_executable_name(app, path.substr(path.rfind('\\') + 1))) {
    return fail(kCompanionNameMismatchText);
  }
  return std::string(path);
}

Result<std::optional<std::string>> read_companion_registration(CompanionApp app) {
  const std::string subkey = std::string(kAppPathsKey) + "\\" + std::string(companion_identity(app).executable_name);
  std::vector<std::uint8_t> buffer(kRegistrationBufferBytes, 0);
  for (const RegistrationLocation& location : kRegistrationLocations) {
    std::uint32_t size = 0;
    // The empty value name reads the key's default value, where App Paths keeps the executable's
    // path.
    const std::uint32_t status =
        platform::get_registry_value(location.root, location.view, subkey, "", platform::kRegistrySz, buffer, size);
    if (status == platform::kRegistryFileNotFound || status == kErrorPathNotFound) {
      continue;
    }
    // Only absence leads to the next location; an unreadable entry must not be passed over in
    // favour of a later one.
    if (status != 0) {
      return fail(ErrorKind::io, registration_error(status), static_cast<int>(status));
    }
    // At least the terminator, in whole 16-bit units and within the buffer, so the reads below
    // stay inside what was filled.
    if (size < 2 || size > kRegistrationBufferBytes || size % 2 != 0) {
      return fail(registration_error(0));
    }
    std::array<std::uint8_t, 4> protocol{};
    std::uint32_t protocol_size = 0;
    // Read from the same root and view as the path, so a version in one location cannot vouch for
    // a path in another.
    const std::uint32_t protocol_status = platform::get_registry_value(
        location.root, location.view, subkey, kProtocolValueName, platform::kRegistryDword, protocol, protocol_size);
    const auto version = base::ByteView(std::span<const std::uint8_t>(protocol)).u32(0);
    if (protocol_status != 0 || protocol_size != protocol.size() || version != kSuiteProtocolVersion) {
      return fail(kCompanionProtocolText);
    }
    const std::size_t units = size / 2;
    const base::ByteView value(std::span<const std::uint8_t>(buffer).first(size));
    const auto unit_at = [&](std::size_t index) { return value.u16(2 * index); };
    bool embedded_nul = false;
    for (std::size_t index = 0; index + 1 < units; ++index) {
      embedded_nul = embedded_nul || unit_at(index) == 0;
    }
    // Exactly one NUL, at the end: with 8 bytes, units 0 to 2 must be nonzero and unit 3 zero.
    if (unit_at(units - 1) != 0 || embedded_nul) {
      return fail("The companion registration has an invalid value.");
    }
    // The terminator's two bytes are left out. A value of only a terminator becomes an empty path,
    // which the path check refuses as too short.
    auto path = base::decode_utf16le(std::string_view(reinterpret_cast<const char*>(buffer.data()), size - 2));
    if (!path) {
      return fail("The companion registration is not valid Unicode.");
    }
    auto checked = check_companion_path(*path, app);
    if (!checked) {
      return fail(checked.error());
    }
    return std::optional<std::string>(std::move(*checked));
  }
  return std::optional<std::string>();
}

}  // namespace quillet::broker
