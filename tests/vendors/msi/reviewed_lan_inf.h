#pragma once

// The Realtek LAN INF in the shape the INF review describes, and the padding
// that brings it to the reviewed size: the review's own tests and the
// installation road's archive read it.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "support/inf_generator.h"
#include "vendors/msi/lan_inf_review.h"

namespace quillet::test::msi {

// The reviewed profile's shape; padded to the reviewed size by `reviewed_size` before it is read.
inline const std::string kReviewedLanInf =
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class = Net\r\n"
    "ClassGUID = {4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "Provider = %Realtek%\r\n"
    "CatalogFile = rt640x64.cat\r\n"
    "DriverVer = 06/10/2024,10.79.50.1003\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Realtek% = Realtek,NTamd64.10.0\r\n"
    "\r\n"
    "[Realtek.NTamd64.10.0]\r\n"
    "%RTL8125BG.DeviceDesc% = RTL8125BG.ndi, PCI\\VEN_10EC&DEV_8125&REV_05\r\n"
    "%RTL8125.DeviceDesc% = RTL8125.ndi, PCI\\VEN_10EC&DEV_8125&REV_04\r\n"
    "\r\n"
    "[RTL8125BG.ndi.NT]\r\n"
    "AddReg = rtl8125bg.reg, common.reg ; \"advanced\" properties\r\n"
    "Characteristics = 0x84\r\n"
    "BusType = 5\r\n"
    "*IfType = 6\r\n"
    "*MediaType = 0\r\n"
    "*PhysicalMediaType = 14\r\n"
    "CopyFiles = rt640.CopyFiles\r\n"
    "\r\n"
    "[RTL8125BG.ndi.NT.HW]\r\n"
    "AddReg = dma.reg\r\n"
    "\r\n"
    "[RTL8125BG.ndi.NT.Services]\r\n"
    "AddService = rt640x64, 2, rt640.Service, common.EventLog\r\n"
    "\r\n"
    "[rtl8125bg.reg]\r\n"
    "HKR, Ndi\\params\\*SpeedDuplex, ParamDesc, , %SpeedDuplex%\r\n"
    "\r\n"
    "[common.reg]\r\n"
    "HKR, Ndi, Service, 0, \"rt640x64\"\r\n"
    "\r\n"
    "[dma.reg]\r\n"
    "HKR, Interrupt Management\\MessageSignaledInterruptProperties, MSISupported, 0x10001, 1\r\n"
    "\r\n"
    "[rt640.CopyFiles]\r\n"
    "rt640x64.sys,,,2\r\n"
    "\r\n"
    "[rt640.Service]\r\n"
    "DisplayName = %rt640.Service.DispName%\r\n"
    "ServiceType = 1\r\n"
    "StartType = 3\r\n"
    "ErrorControl = 1\r\n"
    "ServiceBinary = %12%\\rt640x64.sys\r\n"
    "LoadOrderGroup = NDIS\r\n"
    "AddReg = service.reg\r\n"
    "\r\n"
    "[service.reg]\r\n"
    "HKR, Parameters, DmaRemappingCompatible, 0x00010001, 0\r\n"
    "\r\n"
    "[common.EventLog]\r\n"
    "AddReg = eventlog.reg\r\n"
    "\r\n"
    "[eventlog.reg]\r\n"
    "HKR, , EventMessageFile, 0x00020000, \"%%SystemRoot%%\\System32\\netevent.dll\"\r\n"
    "HKR, , TypesSupported, 0x00010001, 7\r\n"
    "\r\n"
    "[SourceDisksNames]\r\n"
    "1 = %DiskDescription%,,,\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "rt640x64.sys = 1,,\r\n"
    "\r\n"
    "[DestinationDirs]\r\n"
    "rt640.CopyFiles = 12\r\n"
    "DefaultDestDir = 11\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Realtek = \"Realtek\"\r\n";

inline constexpr std::size_t kPaddingLineCharacters = 30'000;

// One comment line of padding in UTF-16, made once.
inline const std::string& utf16_padding_line() {
  static const std::string line =
      test::utf16le_with_mark(";" + std::string(kPaddingLineCharacters - 2, 'p') + "\n").substr(2);
  return line;
}

// The text as UTF-16 with its mark, comment lines added until it has the reviewed size.
inline std::string reviewed_size(const std::string& text) {
  std::string inf = test::utf16le_with_mark(text);
  if (inf.size() > vendors::msi::kMsiLanInfBytes)
    throw std::invalid_argument("the LAN INF fixture is longer than the reviewed INF");
  inf.reserve(vendors::msi::kMsiLanInfBytes);
  while (vendors::msi::kMsiLanInfBytes - inf.size() >= utf16_padding_line().size()) inf += utf16_padding_line();
  // The rest: one more comment line, or a lone semicolon.
  const std::size_t left = (vendors::msi::kMsiLanInfBytes - inf.size()) / 2;
  if (left > 0)
    inf += test::utf16le_with_mark(";" + std::string(left > 2 ? left - 2 : 0, 'p') + (left >= 2 ? "\n" : "")).substr(2);
  return inf;
}

}  // namespace quillet::test::msi
