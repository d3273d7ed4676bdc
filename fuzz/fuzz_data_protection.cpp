// Feeds arbitrary bytes to the data-protection stand-in's unprotect, as the
// saved last scan hands it a blob read from disk. The key is a fixed one, so the
// seeds are real blobs under it and mutations start from valid ones. Whatever
// unprotects must be a blob of that key: protecting its bytes again must give a
// new blob that unprotects to the same bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/data_protection.h"
#include "support/temp_folder.h"

namespace {

using namespace quillet;

// The key the seeds in fuzz/corpus/data_protection were protected under.
std::string fixed_key() {
  std::string key(platform::KeyFileDataProtection::kKeyBytes, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i);
  return key;
}

platform::KeyFileDataProtection& protection() {
  static test::TempFolder folder;
  static platform::KeyFileDataProtection instance = [] {
    const std::filesystem::path key_file = folder.path() / "protection.key";
    test::write_file(key_file, fixed_key());
    std::filesystem::permissions(key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    return platform::KeyFileDataProtection(key_file);
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  auto plain = protection().unprotect(blob);
  if (!plain) {
    if (plain.error().text.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  if (plain->size() + platform::KeyFileDataProtection::kHeader.size() + platform::KeyFileDataProtection::kNonceBytes +
          platform::KeyFileDataProtection::kTagBytes !=
      blob.size()) {
    __builtin_trap();
  }
  auto again = protection().protect(*plain);
  if (!again || *again == blob) {
    __builtin_trap();
  }
  auto second = protection().unprotect(*again);
  if (!second || *second != *plain) {
    __builtin_trap();
  }
  return 0;
}
