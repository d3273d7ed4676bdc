#pragma once

// ZIP archives for tests, written by Python's zipfile the way the vendors'
// tools write them or, stored only, in process; and helpers to alter their
// bytes afterwards.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::test {

inline constexpr std::uint32_t kZipLocalRecord = 0x04034B50;
inline constexpr std::uint32_t kZipDirectoryRecord = 0x02014B50;
inline constexpr std::uint32_t kZipEndRecord = 0x06054B50;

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

inline void append_u16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

inline void append_u32(std::string& out, std::uint32_t value) {
  append_u16(out, value & 0xFFFF);
  append_u16(out, value >> 16);
}

// 2024-05-07 00:00 in the DOS form, like the Python-written fixtures.
inline constexpr std::uint32_t kZipFixtureDosDate = ((2024 - 1980) << 9) | (5 << 5) | 7;
inline constexpr std::uint32_t kZipFixtureVersionNeeded = 10;

inline std::uint32_t zip_fixture_crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// One stored member: its local record and data appended to `archive`, its directory record
// (pointing at where the local record began) to `directory`.
inline void append_stored_member(std::string& archive, std::string& directory, const std::string& name,
                                 const std::string& data) {
  const auto offset = static_cast<std::uint32_t>(archive.size());
  const std::uint32_t crc = zip_fixture_crc32(data);
  const auto size = static_cast<std::uint32_t>(data.size());
  const auto name_size = static_cast<std::uint32_t>(name.size());
  // Local record: version, flags, method (stored), time, date, CRC, sizes, name and extra lengths.
  append_u32(archive, kZipLocalRecord);
  for (std::uint32_t field : {kZipFixtureVersionNeeded, 0u, 0u, 0u, kZipFixtureDosDate}) append_u16(archive, field);
  for (std::uint32_t field : {crc, size, size}) append_u32(archive, field);
  append_u16(archive, name_size);
  append_u16(archive, 0);
  archive += name;
  archive += data;
  // Directory record: the same fields, then comment length, disk, attributes and the offset.
  append_u32(directory, kZipDirectoryRecord);
  for (std::uint32_t field : {kZipFixtureVersionNeeded, kZipFixtureVersionNeeded, 0u, 0u, 0u, kZipFixtureDosDate}) {
    append_u16(directory, field);
  }
  for (std::uint32_t field : {crc, size, size}) append_u32(directory, field);
  for (std::uint32_t field : {name_size, 0u, 0u, 0u, 0u}) append_u16(directory, field);
  append_u32(directory, 0);
  append_u32(directory, offset);
  directory += name;
}

// A ZIP of stored members written in process, for tables of cases that each need an archive
// whose compression is not what they test: no child process per case.
inline std::string make_stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string archive;
  std::string directory;
  for (const auto& [name, data] : members) append_stored_member(archive, directory, name, data);
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  append_u32(archive, kZipEndRecord);
  const auto count = static_cast<std::uint32_t>(members.size());
  for (std::uint32_t field : {0u, 0u, count, count}) append_u16(archive, field);
  append_u32(archive, static_cast<std::uint32_t>(directory.size()));
  append_u32(archive, directory_offset);
  append_u16(archive, 0);
  return archive;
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

}  // namespace quillet::test
