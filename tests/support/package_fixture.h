#pragma once

// 7z packages made at test time by 7zz from real binaries of this machine, and
// small hand-written headers for the cases 7zz never writes.

#include <lzma.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::test {

inline constexpr std::uint64_t kSevenZipSignatureBytes = 32;

// Runs 7zz in `source` over `members` with the given switches; the archive's bytes.
inline std::string make_7z_archive(const std::filesystem::path& source, const std::vector<std::string>& members,
                                   const std::string& switches) {
  const std::filesystem::path archive = source.parent_path() / "package.7z";
  std::filesystem::remove(archive);
  std::string command = "cd '" + source.string() + "' && 7zz a -t7z -bso0 -bsp0 -mtr=off -mmt=1 " + switches + " '" +
                        archive.string() + "'";
  for (const std::string& member : members) command += " '" + member + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("7zz could not write the package fixture");
  return read_file(archive);
}

inline std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(bytes.at(at + i))} << (8 * i);
  return value;
}

// The next header's offset (relative to the base) and its bytes, from the signature header.
struct NextHeader {
  std::uint64_t offset = 0;
  std::string bytes{};
};

inline NextHeader next_header_of(std::string_view archive) {
  const std::uint64_t offset = get_u64(archive, 12);
  const std::uint64_t size = get_u64(archive, 20);
  return {offset, std::string(archive.substr(kSevenZipSignatureBytes + offset, size))};
}

// Decodes a raw LZMA stream of known output size, as 7zz writes an encoded header.
inline std::string decode_raw_lzma(std::string_view properties, std::string_view packed, std::size_t unpacked) {
  lzma_filter filters[2]{{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(properties.data()),
                             properties.size()) != LZMA_OK) {
    throw std::runtime_error("bad LZMA properties");
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret set_up = lzma_raw_decoder(&stream, filters);
  free(filters[0].options);
  if (set_up != LZMA_OK) throw std::runtime_error("LZMA decoder could not be set up");
  std::string out(unpacked, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  stream.avail_in = packed.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  while (stream.avail_out > 0) {
    const lzma_ret step = lzma_code(&stream, LZMA_RUN);
    if (step != LZMA_OK && step != LZMA_STREAM_END) break;
    if (step == LZMA_STREAM_END) break;
  }
  const bool complete = stream.avail_out == 0;
  lzma_end(&stream);
  if (!complete) throw std::runtime_error("the encoded header did not decode");
  return out;
}

// The 7z NUMBER encoding.
inline std::string sevenz_number(std::uint64_t value) {
  unsigned extra = 0;
  while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  std::string bytes;
  if (extra == 8) {
    bytes.push_back(static_cast<char>(0xFF));
  } else {
    const auto high = static_cast<std::uint8_t>(value >> (8 * extra));
    bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(0xFF00U >> extra) | high));
  }
  for (unsigned i = 0; i < extra; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

inline std::string utf16_names(const std::vector<std::u16string>& names) {
  std::string bytes(1, '\0');
  for (const std::u16string& name : names) {
    for (const char16_t unit : name) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.append(2, '\0');
  }
  return bytes;
}

inline std::string file_property(std::uint8_t id, std::string_view data) {
  return std::string(1, static_cast<char>(id)) + sevenz_number(data.size()) + std::string(data);
}

// A header with one Copy folder cut into substreams of `sizes`, whose files
// information holds `entries` entries and the given properties. Its pack area
// ends at the sum of the sizes.
inline std::string copy_folder_header(const std::vector<std::uint64_t>& sizes, std::uint64_t entries,
                                      std::string_view properties) {
  std::uint64_t total = 0;
  for (const std::uint64_t size : sizes) total += size;
  std::string header = "\x01\x04\x06" + sevenz_number(0) + sevenz_number(1) + "\x09" + sevenz_number(total);
  header += std::string("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9) + sevenz_number(total);
  header += std::string("\x00\x08\x0D", 3) + sevenz_number(sizes.size());
  if (sizes.size() >= 2) {
    header += "\x09";
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) header += sevenz_number(sizes[i]);
  }
  header += std::string("\x00\x00\x05", 3) + sevenz_number(entries) + std::string(properties);
  header += std::string("\x00\x00", 2);
  return header;
}

}  // namespace quillet::test
