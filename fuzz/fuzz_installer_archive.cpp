// Feeds arbitrary bytes as a whole package file to the package inspection: the
// PE envelope, the archive's header and its directory, plain or encoded, read
// as one. A package it accepts has an envelope the envelope reader accepts too.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/byte_source.h"
#include "formats/sevenzip/installer_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace formats = quillet::formats;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::atomic<bool> cancel{false};
  formats::MemoryByteSource package(file);
  if (!formats::sevenzip::read_installer_archive(package, cancel)) return 0;
  formats::MemoryByteSource again(file);
  if (!formats::sevenzip::read_installer_envelope(again)) __builtin_trap();
  return 0;
}
