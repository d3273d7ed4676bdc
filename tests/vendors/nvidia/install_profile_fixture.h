#pragma once

// A small display-driver INF that the install-profile review passes without a
// blocker, written from the review's rules, and a package directory built from
// member names and sizes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sevenzip/archive_directory.h"

namespace quillet::vendors::nvidia::testing_support {

// [Section016] ends with its AddReg line and the service section with its
// ErrorControl line, so tests can append directives and whole sections there.
inline constexpr std::string_view kPassingDisplayInf =
    "; A display-driver INF for the install-profile review\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class = Display\r\n"
    "CatalogFile = nv_disp.cat\r\n"
    "DriverVer = 01/01/2026, 32.0.16.1692\r\n"
    "\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir = 11\r\n"
    "Section016.Copy = 13\r\n"
    "\r\n"
    "[SourceDisksNames]\r\n"
    "1 = %DiskName%,,,\r\n"
    "2 = %DiskName%,,,Display\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "nvlddmkm.sys = 1,,4096\r\n"
    "nvapi64.dll = 1\r\n"
    "nvcuda.dll = 2,lib\\x64\r\n"
    "\r\n"
    "[Section016]\r\n"
    "FeatureScore = F8\r\n"
    "CopyFiles = Section016.Copy\r\n"
    "CopyFiles = Section016.Lib\r\n"
    "CopyFiles = @nvapi64.dll\r\n"
    "AddReg = Section016.Reg\r\n"
    "\r\n"
    "[Section016.Copy]\r\n"
    "nvlddmkm.sys\r\n"
    "\r\n"
    "[Section016.Lib]\r\n"
    "NVCUDA.dll, nvcuda.dll ; the member is matched ignoring case\r\n"
    "\r\n"
    "[Section016.Reg]\r\n"
    "HKR,, EnableMsHybrid, 0x10001, 1\r\n"
    "\r\n"
    "[Section016.Services]\r\n"
    "AddService = nvlddmkm, 0x00000002, nvlddmkm_Service_Inst\r\n"
    "\r\n"
    "[nvlddmkm_Service_Inst]\r\n"
    "ServiceType = 1\r\n"
    "StartType = 3\r\n"
    "ServiceBinary = %13%\\nvlddmkm.sys\r\n"
    "ErrorControl = 0\r\n"
    "\r\n"
    "[Strings]\r\n"
    "DiskName = \"NVIDIA Installation Disk, 1\"\r\n";

struct ProfileMember {
  std::string path;
  std::uint64_t bytes = 0;
};

// One folder; every member bound to it by one stream entry with a CRC.
inline formats::sevenzip::ArchiveDirectory package_with_members(const std::vector<ProfileMember>& members) {
  formats::sevenzip::ArchiveDirectory package;
  package.folders.resize(1);
  for (std::size_t index = 0; index < members.size(); ++index) {
    package.summary.entries.push_back({.path = members[index].path, .bytes = members[index].bytes, .directory = false});
    package.entry_streams.push_back(
        {.folder = 0, .crc = 0x1234U, .entry = index, .offset = 0, .size = members[index].bytes});
  }
  return package;
}

// A large display-driver INF: `copy_rows` rows over CopyFiles sections of
// `rows_per_section`, copying from `members` package files, each row padded
// with a comment so the whole file holds at least `minimum_bytes`.
inline std::string generated_profile_inf(std::size_t copy_rows, std::size_t members, std::size_t minimum_bytes,
                                         std::size_t rows_per_section = 500) {
  std::string inf =
      "[Version]\r\nSignature = \"$Windows NT$\"\r\nClass = Display\r\n"
      "[DestinationDirs]\r\nDefaultDestDir = 11\r\n"
      "[SourceDisksNames]\r\n1 = %Disk%,,,Display\r\n"
      "[SourceDisksFiles]\r\n";
  for (std::size_t member = 0; member < members; ++member) {
    inf += "f" + std::to_string(member) + ".sys = 1,lib\\x64\r\n";
  }
  const std::size_t sections = (copy_rows + rows_per_section - 1) / rows_per_section;
  inf += "[Section016]\r\nFeatureScore = F8\r\n";
  for (std::size_t section = 0; section < sections; ++section)
    inf += "CopyFiles = Files." + std::to_string(section) + "\r\n";
  const std::size_t fixed_bytes = inf.size() + copy_rows * 24 + sections * 16;
  const std::size_t padding =
      minimum_bytes > fixed_bytes ? (minimum_bytes - fixed_bytes) / std::max<std::size_t>(copy_rows, 1) : 0;
  const std::string comment = " ; " + std::string(padding, 'c');
  for (std::size_t row = 0; row < copy_rows; ++row) {
    if (row % rows_per_section == 0) inf += "[Files." + std::to_string(row / rows_per_section) + "]\r\n";
    inf += "d" + std::to_string(row) + ".sys, f" + std::to_string(row % members) + ".sys" + comment + "\r\n";
  }
  inf += "[Strings]\r\nDisk = \"NVIDIA\"\r\n";
  return inf;
}

// The members of the generated INF's package, 4,096 bytes each.
inline std::vector<ProfileMember> generated_profile_members(std::size_t members) {
  std::vector<ProfileMember> out;
  for (std::size_t member = 0; member < members; ++member) {
    out.push_back({"Display.Driver/Display/lib/x64/f" + std::to_string(member) + ".sys", 4'096});
  }
  return out;
}

}  // namespace quillet::vendors::nvidia::testing_support
