/*
 * Builds the INF text, the GPU and the PC inventory that the target tests start from. The three
 * fit together: the GPU's second hardware ID is the one named by the first Models row, the PC's
 * build picks the first Models section, and the INF's DriverVer is newer than the installed
 * version. A change to one usually has to be matched in the others. The functions return fresh
 * values, so a test can alter its copy without touching another test.
 */
#pragma once

// A small NVIDIA display-driver INF written from the reader's rules, and the
// Windows 11 PC with one GeForce GPU (installed with an older NVIDIA driver)
// that it is checked against. Tests alter copies of both.

#include <string>
#include <string_view>

#include "model/scan/inventory.h"

namespace quillet::vendors::nvidia::testing_support {

// The part before the second backslash is the GPU's first hardware ID; the rest tells this
// instance from others of the same model.
inline constexpr std::string_view kGpuInstanceId = "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\\4&1A2B3C&0&0008";
inline constexpr std::string_view kGpuRelease = "581.57";

// Tests edit this text by searching for exact pieces, including the aligned spaces and the CRLF
// line ends, so reformatting it breaks them. Section001 has no DriverVer and falls back to the one
// in Version, while Section003 carries its own, dated 10/20/2025.
inline std::string sample_nvidia_inf() {
  return "; NVIDIA display driver\r\n"
         "[Version]\r\n"
         "Signature   = \"$Windows NT$\"\r\n"
         "Class       = Display\r\n"
         "ClassGUID   = {4D36E968-E325-11CE-BFC1-08002BE10318}\r\n"
         "Provider    = %NVIDIA%\r\n"
         "CatalogFile = nv_dispi.cat\r\n"
         "DriverVer   = 10/03/2025, 32.0.15.8157\r\n"
         "PnpLockdown = 1\r\n"
         "\r\n"
         "[Manufacturer]\r\n"
         "%NVIDIA% = NVIDIA_Devices, NTamd64.10.0...22000, NTamd64.10.0...26100, NTx86\r\n"
         "\r\n"
         "[NVIDIA_Devices.NTamd64.10.0...22000]\r\n"
         "%NVIDIA_DEV.2684.16F1% = Section001, PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE\r\n"
         "%NVIDIA_DEV.2704% = Section002, PCI\\VEN_10DE&DEV_2704\r\n"
         "\r\n"
         "[NVIDIA_Devices.NTamd64.10.0...26100]\r\n"
         "%NVIDIA_DEV.2684.16F1% = Section003, PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE\r\n"
         "\r\n"
         "[Section001]\r\n"
         "CopyFiles = nv_files\r\n"
         "\r\n"
         "[Section001.HW]\r\n"
         "AddReg = nv_hw\r\n"
         "\r\n"
         "[Section003]\r\n"
         "DriverVer = 10/20/2025, 32.0.15.8157\r\n"
         "\r\n"
         "[Strings]\r\n"
         "NVIDIA = \"NVIDIA\"\r\n"
         "NVIDIA_DEV.2684.16F1 = \"NVIDIA GeForce RTX 4090\"\r\n";
}

// The sample INF with what its install section copies and sets, for the
// install-profile review.
inline std::string sample_profile_inf() {
  // The base text ends with a line break, so the first added heading starts its own line. The
  // sections nv_files and nv_hw are those named by CopyFiles in Section001 and AddReg in
  // Section001.HW.
  return sample_nvidia_inf() +
         "[DestinationDirs]\r\nDefaultDestDir = 11\r\n"
         "[SourceDisksNames]\r\n1 = %NVIDIA%\r\n"
         "[SourceDisksFiles]\r\nnvlddmkm.sys = 1\r\n"
         "[nv_files]\r\nnvlddmkm.sys\r\nnvcopy.sys, nvlddmkm.sys\r\n"
         "[nv_hw]\r\nHKR,, Enabled, 0x10001, 1\r\n";
}

inline model::Device sample_nvidia_gpu() {
  model::Device gpu;
  gpu.id = std::string(kGpuInstanceId);
  gpu.name = "NVIDIA GeForce RTX 4090";
  gpu.device_class = "Display";
  gpu.manufacturer = "NVIDIA";
  // Order matters: the IDs run from the most specific down, and a Models row that names an earlier
  // entry wins over one that names a later entry.
  gpu.hardware_ids = {"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1", "PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE",
                      "PCI\\VEN_10DE&DEV_2684&CC_030000", "PCI\\VEN_10DE&DEV_2684&CC_0300"};
  gpu.compatible_ids = {"PCI\\VEN_10DE&DEV_2684&REV_A1",
                        "PCI\\VEN_10DE&DEV_2684",
                        "PCI\\VEN_10DE&CC_030000",
                        "PCI\\VEN_10DE&CC_0300",
                        "PCI\\VEN_10DE",
                        "PCI\\CC_030000",
                        "PCI\\CC_0300"};
  // This is release 570.00, older than the 581.57 of the sample INF, so the sample counts as
  // newer.
  gpu.driver_version = "32.0.15.7000";
  gpu.driver_date = "2025-01-30";
  gpu.provider = "NVIDIA";
  gpu.inf = "oem12.inf";
  gpu.is_signed = true;
  gpu.present = true;
  return gpu;
}

inline model::Inventory sample_nvidia_pc() {
  model::Inventory inventory;
  inventory.machine.manufacturer = "Contoso";
  inventory.machine.model = "Desk 1";
  inventory.machine.os = "Microsoft Windows 11 Pro";
  // The build lies between the two Models minimums: 22631 reaches 22000 but not 26100.
  inventory.machine.build = 22631;
  inventory.machine.architecture = "x64";
  model::Device keyboard;
  keyboard.id = "HID\\VID_046D&PID_C31C\\1";
  keyboard.device_class = "Keyboard";
  keyboard.hardware_ids = {"HID\\VID_046D&PID_C31C"};
  // The GPU comes second on purpose: tests reach it as devices[1], and the keyboard ahead of it
  // shows that the target is looked up rather than taken from the front.
  inventory.devices = {keyboard, sample_nvidia_gpu()};
  inventory.scanned_at = 1'760'000'000;
  return inventory;
}

}  // namespace quillet::vendors::nvidia::testing_support
