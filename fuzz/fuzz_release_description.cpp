// Feeds arbitrary bytes to the updater's readers of outside input: the release description, a
// version, a signature file, a key file and a signed trusted comment, each within its limits. Whatever the description
// reader accepts has a version that reads back to itself, and a version ranks equal to itself.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/release_description.h"
#include "updater/release_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace updater = quillet::updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto description = updater::read_release_description(input)) {
    const auto again = updater::parse_version(description->version.text());
    if (!again || updater::compare_versions(*again, description->version) != 0) __builtin_trap();
    static_cast<void>(updater::read_release_signature(description->signature));
  }
  if (auto version = updater::parse_version(input)) {
    if (updater::compare_versions(*version, *version) != 0) __builtin_trap();
  }
  static_cast<void>(updater::read_signed_release(input));
  auto signature = updater::read_release_signature(input);
  auto key = updater::read_public_key(input);
  if (signature && key) static_cast<void>(updater::verify_package(*key, *signature, {}));
  return 0;
}
