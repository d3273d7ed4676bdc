#pragma once

// ZIP archives for tests, written by Python's zipfile the way the vendors'
// tools write them, and helpers to alter their bytes afterwards.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::test {

struct ZipFixtureMember {
  std::string name;
  std::string data;
  bool deflate = true;
};

// Each member's name and data go through files, so any number of members and
// any name bytes fit.
inline std::string make_zip(const std::vector<ZipFixtureMember>& members) {
  TempFolder folder;
  for (std::size_t i = 0; i < members.size(); ++i) {
    write_file(folder.path() / ("name" + std::to_string(i)), members[i].name);
    write_file(folder.path() / ("data" + std::to_string(i)), members[i].data);
    write_file(folder.path() / ("method" + std::to_string(i)), members[i].deflate ? "d" : "s");
  }
  const std::string command =
      "python3 -c '"
      "import os, sys, zipfile\n"
      "folder = sys.argv[1]\n"
      "read = lambda name: open(os.path.join(folder, name), \"rb\").read()\n"
      "with zipfile.ZipFile(os.path.join(folder, \"fixture.zip\"), \"w\") as archive:\n"
      "    for i in range(int(sys.argv[2])):\n"
      "        name = read(f\"name{i}\").decode(\"utf-8\")\n"
      "        deflate = read(f\"method{i}\") == b\"d\"\n"
      "        method = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED\n"
      "        info = zipfile.ZipInfo(name, (2024, 5, 7, 0, 0, 0))\n"
      "        archive.writestr(info, read(f\"data{i}\"), method)\n"
      "' " +
      folder.path().string() + " " + std::to_string(members.size());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("python3 could not write the ZIP fixture");
  return read_file(folder.path() / "fixture.zip");
}

inline std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(at + i))} << (8 * i);
  return value;
}

inline void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<char>(value & 0xFF);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}

inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The offset of the `index`th (from 0) occurrence of a record signature.
inline std::size_t find_zip_record(const std::string& bytes, std::uint32_t signature, std::size_t index = 0) {
  const std::string pattern{static_cast<char>(signature & 0xFF), static_cast<char>((signature >> 8) & 0xFF),
                            static_cast<char>((signature >> 16) & 0xFF), static_cast<char>(signature >> 24)};
  std::size_t at = bytes.find(pattern);
  for (std::size_t i = 0; i < index && at != std::string::npos; ++i) at = bytes.find(pattern, at + 1);
  if (at == std::string::npos) throw std::runtime_error("the ZIP fixture lacks a record");
  return at;
}

inline constexpr std::uint32_t kZipLocalRecord = 0x04034B50;
inline constexpr std::uint32_t kZipDirectoryRecord = 0x02014B50;
inline constexpr std::uint32_t kZipEndRecord = 0x06054B50;

}  // namespace quillet::test
