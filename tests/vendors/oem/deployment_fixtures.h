#pragma once

// A Dell deployment catalog written from the catalog's description (two packs
// for the "Latitude 7440" on Windows 11 x64), and the signed cabinet the local
// server hands out in Dell's place.

#include <ctime>
#include <optional>
#include <string>

#include "catalog_packages/cabinet_fixture.h"
#include "support/trust_fixtures.h"

namespace quillet::test {

inline constexpr const char* kDellTestModel = "Latitude 7440";
inline constexpr const char* kDellCatalogServerPath = "/catalog/DriverPackCatalog.cab";
inline const std::string kDellTestDigest(64, 'b');

inline const std::string kDellCatalogXml =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<DriverPackManifest baseLocation=\"downloads.dell.com\" version=\"1.0\">\n"
    " <DriverPackage type=\"win\" format=\"cab\" path=\"FOLDER01/Latitude-7440-win11-A05.cab\" size=\"1048576\""
    " dellVersion=\"A05\" dateTime=\"2025-01-10T00:00:00-05:00\">\n"
    "  <SupportedSystems><Brand><Model name=\"Latitude 7440\"/></Brand></SupportedSystems>\n"
    "  <SupportedOperatingSystems><OperatingSystem osCode=\"Windows11\" osVendor=\"Microsoft\" osArch=\"x64\""
    " osType=\"client\" majorVersion=\"10\" minorVersion=\"0\"/></SupportedOperatingSystems>\n"
    "  <Cryptography><Hash algorithm=\"SHA256\">" +
    kDellTestDigest +
    "</Hash></Cryptography>\n"
    " </DriverPackage>\n"
    " <DriverPackage type=\"win\" format=\"exe\" path=\"FOLDER02/Latitude-7440-win11-A06.exe\" size=\"0\""
    " dellVersion=\"A06\" dateTime=\"2025-03-10T00:00:00-05:00\">\n"
    "  <SupportedSystems><Brand><Model name=\"LATITUDE 7440\"/></Brand></SupportedSystems>\n"
    "  <SupportedOperatingSystems><OperatingSystem osCode=\"Windows11\" osVendor=\"Microsoft\" osArch=\"x64\""
    " osType=\"client\" majorVersion=\"10\" minorVersion=\"0\"/></SupportedOperatingSystems>\n"
    " </DriverPackage>\n"
    "</DriverPackManifest>\n";

// The catalog as one signed cabinet holding `member`, time stamped unless told otherwise.
inline std::string signed_catalog_cabinet(const std::string& member, const std::string& xml, const Signer& signer,
                                          bool stamped = true) {
  std::optional<std::time_t> stamp;
  if (stamped) stamp = std::time(nullptr) - 60;
  return sign_pe(make_cabinet({{member, xml}}, true), signer, {"sha256", stamp});
}

}  // namespace quillet::test
