// Lays out a revocation cache folder as arbitrary bytes say (cached lists and
// other files of any name, size and age, links and subfolders) and keeps one
// more list in it. Afterwards the folder holds nothing but cached lists and
// subfolders, the new list among them whole, and everything in it within the
// bounds on entries and bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/trust/revocation.h"

namespace {

namespace trust = quillet::platform::trust;

// A byte of size stands for this many bytes, so that a few entries pass the byte bound.
constexpr std::uintmax_t kSizeUnit = 512 * 1024;
constexpr std::size_t kMaxEntries = 320;
// A byte of the new list's size stands for this many bytes.
constexpr std::size_t kListUnit = 256;
constexpr std::size_t kMaxNameBytes = 40;

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }

 private:
  std::string_view bytes_;
};

std::string list_name(std::uint8_t which) {
  return trust::revocation_cache_name("http://lists.fuzz.test/" + std::to_string(which) + ".crl");
}

// A name of the input's own, made one a folder can hold.
std::string own_name(Input& input) {
  const std::size_t length = 1 + input.byte() % kMaxNameBytes;
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(input.byte());
    name += c == '/' || c == '\0' ? '_' : c;
  }
  return name == "." || name == ".." ? name + "_" : name;
}

void lay_out(const std::filesystem::path& folder, Input& input) {
  std::error_code ignored;
  for (std::size_t made = 0; made < kMaxEntries && !input.empty(); ++made) {
    const std::uint8_t kind = input.byte();
    const std::filesystem::path path = folder / (kind % 4 == 0 ? own_name(input) : list_name(input.byte()));
    const std::uintmax_t bytes = input.byte() * kSizeUnit / 16;
    if (kind % 16 == 5) {
      std::filesystem::create_symlink("elsewhere", path, ignored);
      continue;
    }
    if (kind % 16 == 9) {
      std::filesystem::create_directory(path, ignored);
      continue;
    }
    if (std::filesystem::is_symlink(path, ignored) || !std::ofstream(path, std::ios::binary | std::ios::app)) continue;
    // Sparse, so that the byte bound is reached without the bytes.
    std::filesystem::resize_file(path, bytes, ignored);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type(std::chrono::minutes(input.byte())),
                                     ignored);
  }
}

void check_room(const std::filesystem::path& folder, const std::string& name, const std::string& list) {
  std::error_code ignored;
  // Only a subfolder of the same name keeps the list out.
  if (!std::filesystem::is_directory(folder / name, ignored)) {
    std::ifstream kept(folder / name, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    if (written != list) __builtin_trap();
  }
  std::uintmax_t total = list.size();
  std::size_t count = 1;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string entry_name = entry.path().filename();
    if (entry.is_directory() && !entry.is_symlink()) continue;
    if (entry.is_symlink() || !entry.is_regular_file() || entry_name.size() != name.size() ||
        !entry_name.ends_with(".crl")) {
      __builtin_trap();
    }
    if (entry_name == name) continue;
    total += entry.file_size();
    ++count;
  }
  if (count > trust::kMaxRevocationCacheEntries || total > trust::kMaxRevocationCacheBytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::mt19937_64 folder_names(std::random_device{}());
  Input input(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("fuzz-revocation-cache-" + std::to_string(folder_names()));
  std::error_code failed;
  if (!std::filesystem::create_directory(folder, failed)) return 0;
  const std::string name = list_name(input.byte());
  const std::string list(input.byte() * kListUnit, 'L');
  lay_out(folder, input);
  trust::keep_in_cache(folder, name, list);
  check_room(folder, name, list);
  std::filesystem::remove_all(folder, failed);
  return 0;
}
