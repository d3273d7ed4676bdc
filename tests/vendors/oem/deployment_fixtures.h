/*
 * Builds the input for catalog tests as strings in memory. Each vendor gets a server path and an
 * XML text, and the three texts share one digest, so a test can compare against a single value. A
 * Dell or HP text goes through the helper at the end, which packs it under a member name and signs
 * the result; Lenovo's path names an XML file, which needs no cabinet.
 */
#pragma once

// Deployment catalogs written from the catalogs' descriptions: two Dell packs
// for the "Latitude 7440", one Lenovo pack for the ThinkPad type 21HM and one HP
// pack for the EliteBook 840 G10 (system 8B41), each on Windows 11 x64; and the
// signed cabinet the local server hands out in Dell's or HP's place.

#include <ctime>
#include <optional>
#include <string>

#include "support/cabinet_fixture.h"
#include "support/trust_fixtures.h"

namespace quillet::test {

// Spelled exactly as in the first Dell package; the second has it in capitals, so it matches only
// when case is ignored.
inline constexpr const char* kDellTestModel = "Latitude 7440";
inline constexpr const char* kDellCatalogServerPath = "/catalog/DriverPackCatalog.cab";
// 64 characters, the length of a SHA-256 in hex. It must stay above the catalogs, which copy it
// while they are being initialized.
inline const std::string kDellTestDigest(64, 'b');

// Starts with a UTF-8 byte order mark. The A05 cab carries a size and a hash; the newer A06 exe
// has size 0 and no Cryptography element, so a reader meets both forms.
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

inline constexpr const char* kLenovoCatalogServerPath = "/cdrt/td/catalogv2.xml";
// Both entries share os and version. The later one, dated 2024-05-02, has no crc and sits under
// another folder.
inline const std::string kLenovoCatalogXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<ModelList version=\"1.0\">\n"
    " <Model name=\"ThinkPad X1 Carbon Gen 11\"><Types><Type>21HM</Type></Types>\n"
    "  <SCCM os=\"win11\" version=\"23H2\" date=\"2024-05-01\" crc=\"" +
    kDellTestDigest +
    "\">https://download.lenovo.com/pccbbs/mobiles/tp_x1c_w11_23h2.exe</SCCM>\n"
    "  <SCCM os=\"win11\" version=\"23H2\" date=\"2024-05-02\">https://download.lenovo.com/other/tp.exe</SCCM>\n"
    " </Model>\n"
    "</ModelList>\n";

inline constexpr const char* kHpCatalogServerPath = "/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab";
// The product entry reaches its download through SoftPaqId, so sp150123 has to stay the same there
// and in the SoftPaq's Id. The size is 700 MiB (700 * 1048576).
inline const std::string kHpCatalogXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<NewDataSet><HPClientDriverPackCatalog SchemaVersion=\"1.0.0.0\">"
    "<ToolVersion>1</ToolVersion><OSList><OS><Name>Windows 11 64-bit, 23H2</Name><Bitness>64-bit</Bitness>"
    "<OSId>4400</OSId></OS></OSList>\n<SoftPaqList>\n"
    "<SoftPaq><Id>sp150123</Id><Name>HP Driver Pack for EliteBook 840 G10</Name><Version>1.00 A 1</Version>"
    "<Category>Manageability - Driver Pack</Category><DateReleased>2025-01-15</DateReleased>"
    "<Url>https://ftp.hp.com/pub/softpaq/sp150001-150500/sp150123.exe</Url><Size>734003200</Size><SHA256>" +
    kDellTestDigest +
    "</SHA256><HSACompliant>false</HSACompliant></SoftPaq>\n</SoftPaqList>\n<ProductOSDriverPackList>\n"
    "<ProductOSDriverPack><SystemName>HP EliteBook 840 G10</SystemName><OSName>Windows 11 64-bit, 23H2</OSName>"
    "<OSId>4400</OSId><Architecture>64-bit</Architecture><SystemId>8B41</SystemId><SoftPaqId>sp150123</SoftPaqId>"
    "</ProductOSDriverPack>\n</ProductOSDriverPackList></HPClientDriverPackCatalog></NewDataSet>\n";

// The catalog as one signed cabinet holding `member`, time stamped unless told otherwise.
inline std::string signed_catalog_cabinet(const std::string& member, const std::string& xml, const Signer& signer,
                                          bool stamped = true) {
  // Stays empty when `stamped` is false, which leaves the signature without a time.
  std::optional<std::time_t> stamp;
  // One minute back, so the stamp is not ahead of the clock when it is checked.
  if (stamped) stamp = std::time(nullptr) - 60;
  // The cabinet is complete before signing, since the signature has to cover its final bytes.
  return sign_pe(make_cabinet({{member, xml}}, true), signer, {"sha256", stamp});
}

}  // namespace quillet::test
