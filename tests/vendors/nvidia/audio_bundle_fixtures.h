/*
 * Builds plain values for audio tests: two inventory devices and the text of a driver INF. Each
 * device builder takes the installed driver version, so a test can make the same device at another
 * version and change nothing else. The INF builder takes its catalog name, version, hardware ID
 * and provider from the caller, which lets a test put one of them out of step with the device or
 * with the bundle around it.
 */
#pragma once

// The devices and the component INF of the reviewed NVIDIA audio bundles, as
// the tests write them from the bundles' descriptions.

#include <string>
#include <string_view>
#include <utility>

#include "model/scan/inventory.h"

namespace quillet::vendors::nvidia::testing_support {

inline model::Device virtual_audio_device(std::string version = "4.91.0.0") {
  model::Device device;
  device.id = "USB\\VID_0955&PID_9000\\5&1A2B3C4D&0&4";
  device.name = "NVIDIA Virtual Audio Device (Wave Extensible) (WDM)";
  device.device_class = "MEDIA";
  device.manufacturer = "NVIDIA";
  device.hardware_ids = {"USB\\VID_0955&PID_9000"};
  device.driver_version = std::move(version);
  device.provider = "NVIDIA";
  device.present = true;
  return device;
}

// The hardware IDs both carry SUBSYS, and the compatible IDs drop it. An INF model written without
// SUBSYS, such as HDAUDIO\FUNC_01&VEN_10DE&DEV_009A, therefore equals a compatible ID and no
// hardware ID of this device.
inline model::Device hd_audio_device(std::string version = "1.4.6.5") {
  model::Device device;
  device.id = "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A&SUBSYS_10DE1234&REV_1001\\5&1&0&0001";
  device.name = "NVIDIA High Definition Audio";
  device.device_class = "MEDIA";
  device.manufacturer = "NVIDIA";
  device.hardware_ids = {"HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A&SUBSYS_10DE1234&REV_1001",
                         "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A&SUBSYS_10DE1234"};
  device.compatible_ids = {"HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A&REV_1001", "HDAUDIO\\FUNC_01&VEN_10DE&DEV_009A"};
  device.driver_version = std::move(version);
  device.provider = "NVIDIA Corporation";
  device.inf = "oem7.inf";
  device.present = true;
  return device;
}

// A MEDIA INF of one model, naming its catalog and carrying its DriverVer version.
inline std::string media_inf(std::string_view catalog, std::string_view version, std::string_view model_id,
                             std::string_view provider) {
  // The provider goes into [Strings] alone; the Provider line and the manufacturer entry reach it
  // through %Vendor%.
  return "[Version]\r\n"
         "Signature=\"$WINDOWS NT$\"\r\n"
         "Class=MEDIA\r\n"
         "ClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\r\n"
         "Provider=%Vendor%\r\n"
         "CatalogFile=" +
         std::string(catalog) + "\r\nDriverVer=08/04/2026," + std::string(version) +
         "\r\nPnpLockdown=1\r\n\r\n"
         "[Manufacturer]\r\n%Vendor%=Vendor,NTamd64.10.0...19041\r\n\r\n"
         "[Vendor.NTamd64.10.0...19041]\r\n%Device.Desc%=Device_Install," +
         std::string(model_id) +
         "\r\n\r\n[Device_Install.NT]\r\nCopyFiles=Device.Files\r\n\r\n"
         "[Strings]\r\nVendor=\"" +
         std::string(provider) + "\"\r\nDevice.Desc=\"Audio device\"\r\n";
}

}  // namespace quillet::vendors::nvidia::testing_support
