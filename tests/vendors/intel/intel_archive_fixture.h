#pragma once

// The reviewed Intel Ethernet archive as the tests make it: the five base INFs,
// each listed in a catalog signed by the test authority, in a ZIP written at
// test time, with the facts (address, size, SHA-512) that pin it.

#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "support/trust_fixtures.h"
#include "support/zip_fixture.h"
#include "vendors/intel/intel_ethernet.h"

namespace quillet::test::intel {

inline constexpr std::string_view kArchivePath = "/931390/Wired_driver_31.3_x64.zip";

inline std::string base_inf(std::string_view hardware_id) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\nProvider=%Intel%\r\n; " + std::string(hardware_id) +
         "\r\n";
}

// The bundle's five base INF/CAT pairs signed by the test authority, the first
// pair stored with backslashes as Intel's tools write them; `unsigned_row`
// names a row whose catalog lists another file instead.
inline std::string make_archive(std::string_view unsigned_row = "") {
  std::vector<test::ZipFixtureMember> members{{"README.txt", "Intel Ethernet bundle"}};
  static const test::Signer publisher = test::TestPki::shared().publisher(
      {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  bool first = true;
  for (const char* id : {"PCI\\VEN_8086&DEV_15BC", "PCI\\VEN_8086&DEV_15F3&REV_01", "PCI\\VEN_8086&DEV_550A",
                         "PCI\\VEN_8086&DEV_1533", "PCI\\VEN_8086&DEV_57B1"}) {
    const vendors::intel::IntelEthernetAdapter* row = vendors::intel::intel_ethernet_adapter_table(id);
    const std::string inf = base_inf(id);
    const std::string listed = id == unsigned_row ? std::string("another file") : inf;
    std::string inf_name(row->inf_path);
    std::string cat_name(row->cat_path);
    if (first) {
      std::ranges::replace(inf_name, '/', '\\');
      std::ranges::replace(cat_name, '/', '\\');
      first = false;
    }
    members.push_back({inf_name, inf});
    members.push_back(
        {cat_name, test::make_catalog({test::catalog_entry_for(listed)}, publisher, std::time(nullptr) - 60)});
  }
  return test::make_zip(members);
}

inline const std::string& good_archive() {
  static const std::string archive = make_archive();
  return archive;
}

inline vendors::intel::IntelEthernetKitFacts facts_of(const std::string& archive) {
  return vendors::intel::IntelEthernetKitFacts{
      .archive_url = "https://downloadmirror.intel.com" + std::string(kArchivePath),
      .size_bytes = archive.size(),
      .sha512 = base::sha512_hex(archive)};
}

}  // namespace quillet::test::intel
