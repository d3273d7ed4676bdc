#pragma once

// The Micro-Star board's Realtek LAN archive as the tests make it: a base INF
// listed in a catalog signed by the test authority, in a ZIP written at test
// time, served by the local HTTPS server with byte ranges bound to its entity
// tag; and the supported board's inventory with its LAN device on an older
// Realtek driver.

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/scan/inventory.h"
#include "support/https_test_server.h"
#include "support/trust_fixtures.h"
#include "support/zip_fixture.h"
#include "vendors/msi/msi_archive_transfer.h"

namespace quillet::test::msi {

inline constexpr std::string_view kLanUrl = "https://download.msi.com/dvr_exe/mb/realtek_pcielan_w11.zip";
inline constexpr std::string_view kLanDeviceId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05\\01000000684CE00000";
inline constexpr std::string_view kInfMember = "Realtek/LAN/WIN10/64/rt640x64.inf";
inline constexpr std::string_view kCatalogMember = "Realtek/LAN/WIN10/64/rt640x64.cat";
inline constexpr std::uint64_t kNow = 1'765'000'000;

inline const std::string kLanInf =
    "[Version]\r\n"
    "Signature   = \"$Windows NT$\"\r\n"
    "Class       = Net\r\n"
    "Provider    = %Realtek%\r\n"
    "CatalogFile = rt640x64.cat\r\n"
    "DriverVer   = 5/7/2024,10.68.507.2024\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Realtek% = Realtek, NTamd64.10.0...22000\r\n"
    "\r\n"
    "[Realtek.NTamd64.10.0...22000]\r\n"
    "%RTL8125.DeviceDesc% = RTL8125.ndi, PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462\r\n"
    "%RTL8125.DeviceDesc% = RTL8125.ndi, PCI\\VEN_10EC&DEV_8125&REV_05\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Realtek = \"Realtek\"\r\n"
    "RTL8125.DeviceDesc = \"Realtek Gaming 2.5GbE Family Controller\"\r\n";

// A readme before the driver, then the INF and its catalog, as the vendor packs them.
inline const std::string& lan_archive() {
  static const std::string archive = [] {
    static const test::Signer publisher = test::TestPki::shared().publisher(
        {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
    return test::make_zip({{"Realtek/LAN/readme.txt", std::string(70'000, 'r'), false},
                           {std::string(kInfMember), kLanInf},
                           {std::string(kCatalogMember), test::make_catalog({test::catalog_entry_for(kLanInf)},
                                                                            publisher, std::time(nullptr) - 60)}});
  }();
  return archive;
}

inline model::Device lan_device() {
  return model::Device{
      .id = std::string(kLanDeviceId),
      .name = "Realtek Gaming 2.5GbE Family Controller",
      .device_class = "Net",
      .manufacturer = "Realtek",
      .hardware_ids = {"PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05", "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462"},
      .compatible_ids = {"PCI\\VEN_10EC&DEV_8125&REV_05", "PCI\\VEN_10EC&DEV_8125"},
      .driver_version = "10.60.0.0",
      .driver_date = "2023-01-01",
      .provider = "Realtek",
      .inf = "oem7.inf",
      .is_signed = true,
      .present = true,
      .problem_code = 0};
}

inline model::Inventory board_inventory() {
  return model::Inventory{.machine = {.manufacturer = "Micro-Star International Co., Ltd.",
                                      .model = "MS-7E28",
                                      .baseboard_product = "PRO B650M-B (MS-7E28)",
                                      .baseboard_manufacturer = "Micro-Star International Co., Ltd.",
                                      .os = "Microsoft Windows 11 Pro",
                                      .build = 22631,
                                      .architecture = "x64"},
                          .devices = {lan_device()},
                          .scanned_at = kNow};
}

// The archive as the vendor's server serves it: ranges honoured, bound to the
// entity tag, which a test changes to stand for a replaced archive.
class ArchiveServer {
 public:
  explicit ArchiveServer(test::HttpsTestServer& server) : server_(server) {
    server_.script(std::string(vendors::msi::kMsiLanArchivePath),
                   [this](const test::LoggedRequest& request) { return answer(request); });
  }

  void set(std::string archive, std::string etag) {
    const std::lock_guard guard(mutex_);
    archive_ = std::move(archive);
    etag_ = std::move(etag);
  }
  // Applied to every later answer.
  void change(std::function<void(test::ScriptedResponse&, const test::LoggedRequest&)> change) {
    const std::lock_guard guard(mutex_);
    change_ = std::move(change);
  }
  void replace_after(std::size_t requests, std::string etag) {
    const std::lock_guard guard(mutex_);
    replace_after_ = requests;
    replacement_etag_ = std::move(etag);
  }

 private:
  test::ScriptedResponse answer(const test::LoggedRequest& request) {
    const std::lock_guard guard(mutex_);
    if (replace_after_ && ++answered_ > *replace_after_) etag_ = replacement_etag_;
    std::string range;
    std::string if_match;
    for (const auto& [name, value] : request.headers) {
      if (name == "range") range = value;
      if (name == "if-match") if_match = value;
    }
    test::ScriptedResponse response;
    if (!if_match.empty() && if_match != etag_) {
      response.status = 412;
      response.body = "precondition failed";
    } else if (range.empty()) {
      response = {.status = 200, .headers = {{"ETag", etag_}}, .body = archive_};
    } else {
      // The server cuts the body to the range and adds Content-Range itself.
      response = {.status = 206, .headers = {{"ETag", etag_}}, .body = archive_};
    }
    if (change_) change_(response, request);
    return response;
  }

  test::HttpsTestServer& server_;
  std::mutex mutex_;
  std::string archive_ = lan_archive();
  std::string etag_ = "\"lan-1\"";
  std::function<void(test::ScriptedResponse&, const test::LoggedRequest&)> change_{};
  std::optional<std::size_t> replace_after_{};
  std::size_t answered_ = 0;
  std::string replacement_etag_{};
};

}  // namespace quillet::test::msi
