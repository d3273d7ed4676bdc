// Feeds arbitrary bytes to the ZIP reader as a whole archive, once from memory
// and once as a downloaded file with backslash paths, and to the directory
// parser on its own. Every input must end in members or one refusal, within
// the reader's bounds (libFuzzer's malloc limit reports any larger allocation).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/zip/zip_reader.h"

namespace {

using namespace quillet;

constexpr std::string_view kNoDirectoryText = "No ZIP directory";

class MemoryFile final : public formats::ByteSource {
 public:
  explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}
  Result<std::uint64_t> seek_to_end() override { return position_ = bytes_.size(); }
  Result<void> seek(std::uint64_t offset) override {
    position_ = offset;
    return {};
  }
  Result<std::uint64_t> position() override { return position_; }
  Result<std::size_t> read(std::span<char> out) override {
    if (position_ >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }

 private:
  std::string_view bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names{"a.inf", "b.cat", "dir/a.inf"};
  (void)formats::zip::read_metadata_members(bytes, names, kNoDirectoryText);
  MemoryFile file(bytes);
  (void)formats::zip::inspect_downloaded_archive(file, names, true, kNoDirectoryText);
  (void)formats::zip::parse_zip_central_directory(bytes, 2, size, false);
  return 0;
}
