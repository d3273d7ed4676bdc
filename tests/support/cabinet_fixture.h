#pragma once

// Cabinets made at test time by gcab (stored or MSZIP), and the byte edits that
// turn one into a signed cabinet or into each refused shape.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::test {

struct CabinetSource {
  // Stored as written, "/" becoming gcab's "\".
  std::string name;
  std::string bytes;
};

inline constexpr std::size_t kCabHeaderBytes = 36;
inline constexpr std::size_t kCabFileCountOffset = 28;
inline constexpr std::size_t kCabFolderCountOffset = 26;
inline constexpr std::size_t kCabFlagsOffset = 30;
inline constexpr std::size_t kCabSizeOffset = 8;
inline constexpr std::size_t kCabFilesOffset = 16;
inline constexpr std::size_t kCabFolderBytes = 8;
inline constexpr std::size_t kCabFileEntryNameOffset = 16;

inline std::uint32_t get_le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

inline void put_le16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_le16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put_le16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Runs gcab over the members written into a fresh folder; the cabinet's bytes.
inline std::string make_cabinet(const std::vector<CabinetSource>& members, bool compress) {
  const TempFolder folder;
  std::string command = "cd '" + folder.path().string() + "' && gcab -c" + (compress ? " -z" : "") + " out.cab";
  for (const CabinetSource& member : members) {
    const std::filesystem::path path = folder.path() / member.name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, member.bytes);
    command += " '" + member.name + "'";
  }
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("gcab could not write the cabinet fixture");
  }
  return read_file(folder.path() / "out.cab");
}

// Where each file entry starts, in cabinet order.
inline std::vector<std::size_t> cabinet_file_entries(std::string_view cabinet) {
  std::vector<std::size_t> offsets;
  std::size_t at = get_le32(cabinet, kCabFilesOffset);
  const std::uint16_t count = static_cast<std::uint16_t>(get_le32(cabinet, kCabFileCountOffset) & 0xFFFF);
  for (std::uint16_t i = 0; i < count; ++i) {
    offsets.push_back(at);
    at = cabinet.find('\0', at + kCabFileEntryNameOffset) + 1;
  }
  return offsets;
}

struct SigningReservation {
  std::uint16_t flags = 0x0004;
  std::uint32_t reserve_sizes = 20;
  // Differences from the true cabinet size and appended length.
  std::int64_t cabinet_delta = 0;
  std::int64_t appended_delta = 0;
};

// The cabinet as Windows' signing tool leaves it: a 20-byte per-cabinet reserve
// naming the cabinet's size and the length of the signing data appended after it.
inline std::string sign_cabinet(std::string cabinet, std::uint32_t appended_bytes,
                                const SigningReservation& reservation = {}) {
  constexpr std::size_t kInserted = 24;
  const std::uint16_t folders = static_cast<std::uint16_t>(get_le32(cabinet, kCabFolderCountOffset) & 0xFFFF);
  const std::uint32_t cabinet_bytes = static_cast<std::uint32_t>(cabinet.size() + kInserted);
  put_le32(cabinet, kCabSizeOffset, cabinet_bytes);
  put_le32(cabinet, kCabFilesOffset, get_le32(cabinet, kCabFilesOffset) + kInserted);
  put_le16(cabinet, kCabFlagsOffset, reservation.flags);
  for (std::uint16_t i = 0; i < folders; ++i) {
    const std::size_t at = kCabHeaderBytes + i * kCabFolderBytes;
    put_le32(cabinet, at, get_le32(cabinet, at) + kInserted);
  }
  std::string reserve(kInserted, '\0');
  put_le32(reserve, 0, reservation.reserve_sizes);
  put_le32(reserve, 8, static_cast<std::uint32_t>(cabinet_bytes + reservation.cabinet_delta));
  put_le32(reserve, 12, static_cast<std::uint32_t>(appended_bytes + reservation.appended_delta));
  cabinet.insert(kCabHeaderBytes, reserve);
  return cabinet + std::string(appended_bytes, '\x30');
}

}  // namespace quillet::test
