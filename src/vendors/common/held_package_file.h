#pragma once

// A package file that its caller holds open, read through its own handle so
// that the bytes read are those of the very file that was opened and checked.
// Every vendor source reads its held downloads through it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/sevenzip/header_cursor.h"
#include "platform/file_cursor.h"
#include "platform/file_handle.h"

namespace quillet::vendors {

class HeldPackageFile final : public formats::ByteSource {
 public:
  // The file must stay open while this lives.
  explicit HeldPackageFile(const platform::FileHandle& file) : file_(file) {}

  Result<std::uint64_t> position() override { return platform::file_position(file_); }
  Result<std::uint64_t> seek_to_end() override { return platform::set_file_position_to_end(file_); }
  Result<void> seek(std::uint64_t offset) override { return platform::set_file_position(file_, offset); }
  Result<std::size_t> read(std::span<char> out) override { return platform::read_at_position(file_, out); }

 private:
  const platform::FileHandle& file_;
};

}  // namespace quillet::vendors
