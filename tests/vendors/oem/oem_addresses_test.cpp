#include "vendors/oem/oem_addresses.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillet::vendors::oem {
namespace {

constexpr const char* kAccepted = nullptr;
constexpr const char* kInvalid = "Invalid OEM package URL";
constexpr const char* kOutside = "The OEM package URL is outside approved HTTPS package locations.";

struct PackCase {
  const char* vendor;
  std::string url;
  const char* refusal;
};

TEST(OemPackageUrlTest, PacksComeOnlyFromTheVendorsOwnLocations) {
  const std::string long_path = "https://dl.dell.com/" + std::string(4'090, 'a') + ".cab";
  const PackCase cases[] = {
      {"Dell", "https://dl.dell.com/FOLDER01/1/Pack_A00.CAB", kAccepted},
      {"Dell", "HTTPS://Downloads.DELL.com:443/pack.exe", kAccepted},
      {"Lenovo", "https://download.lenovo.com/pccbbs/mobiles/tp_x1_w11_64_2301.exe", kAccepted},
      {"HP", "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140123.exe", kAccepted},
      {"HP", "https://ftp.ext.hp.com/pub/softpaq/sp99999-100100/sp100100.exe", kAccepted},
      {"Dell", "not an address", kInvalid},
      {"dell", "https://dl.dell.com/pack.cab", kOutside},
      {"Dell", "https://dl.dell.com:8443/pack.cab", kOutside},
      {"Dell", "https://user:secret@dl.dell.com/pack.cab", kOutside},
      {"Dell", "https://dl.dell.com/pack.cab?x=1", kOutside},
      {"Dell", "https://dl.dell.com/pack.cab#top", kOutside},
      {"Dell", "http://dl.dell.com/pack.cab", kOutside},
      {"Dell", "https://dl.dell.com/pack.zip", kOutside},
      {"Dell", "https://download.lenovo.com/pccbbs/pack.exe", kOutside},
      {"Dell", long_path, kOutside},
      {"Lenovo", "https://download.lenovo.com/other/pack.exe", kOutside},
      {"HP", "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140123.EXE", kOutside},
      {"HP", "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140501.exe", kOutside},
      {"HP", "https://ftp.hp.com/pub/softpaq/sp140001-140501/sp140123.exe", kOutside},
      {"HP", "https://hpia.hpcloud.hp.com/pub/softpaq/sp140001-140500/sp140123.exe", kOutside},
  };
  for (const PackCase& c : cases) {
    const auto checked = check_oem_package_url(c.vendor, c.url);
    if (c.refusal == kAccepted) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().text, c.refusal) << c.url;
    }
  }
  const auto normal = check_oem_package_url("Dell", "HTTPS://DL.Dell.COM:443/a/Pack.CAB");
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->text, "https://dl.dell.com/a/Pack.CAB");
  EXPECT_EQ(normal->host, "dl.dell.com");
}

TEST(OemPackageUrlTest, SoftPaqPathsNameTheirPackWithinTheFolderRange) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/pub/softpaq/sp12345-12844/sp12345.exe", "sp12345"},
      {"/pub/softpaq/sp12345-12844/sp12844.exe", "sp12844"},
      {"/pub/softpaq/sp12345678-12345999/sp12345700.exe", "sp12345700"},
      {"/pub/softpaq/sp12345-12845/sp12345.exe", std::nullopt},
      {"/pub/softpaq/sp1234-1240/sp1235.exe", std::nullopt},
      {"/pub/softpaq/sp123456789-123456790/sp123456789.exe", std::nullopt},
      {"/pub/softpaq/sp12345-12400/sp12344.exe", std::nullopt},
      {"/pub/softpaq/sp12400-12345/sp12350.exe", std::nullopt},
      {"/pub/softpaq/sp+12345-12400/sp12350.exe", std::nullopt},
      {"/pub/softpaq/sp12345-12400/sp12350.EXE", std::nullopt},
      {"/pub/softpaq/sp12345-12400/12350.exe", std::nullopt},
      {"/pub/softpaq/sp12345-12400/sub/sp12350.exe", std::nullopt},
      {"/pub/softpaq/sp12345_12400/sp12350.exe", std::nullopt},
      {"/pub/other/sp12345-12400/sp12350.exe", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(hp_softpaq_path_name(path), name) << path;
}

TEST(OemMetadataUrlTest, OnlyTheFourCatalogAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://download.lenovo.com/cdrt/td/catalogv2.xml", kAccepted},
      {"https://downloads.dell.com/catalog/DriverPackCatalog.cab", kAccepted},
      {"https://DL.DELL.COM:443/catalog/DriverPackCatalog.cab", kAccepted},
      {"https://ftp.hp.com/pub/caps-softpaq/cmit/HPClientDriverPackCatalog.cab", kAccepted},
      {"https://hpia.hpcloud.hp.com/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab", kAccepted},
      {"::", "Invalid metadata URL"},
      {"https://hpia.hpcloud.hp.com/pub/caps-softpaq/cmit/HPClientDriverPackCatalog.cab",
       "The OEM metadata address is not approved."},
      {"https://downloads.dell.com/catalog/driverpackcatalog.cab", "The OEM metadata address is not approved."},
      {"https://downloads.dell.com/catalog/DriverPackCatalog.cab?v=2", "The OEM metadata address is not approved."},
      {"https://downloads.dell.com:444/catalog/DriverPackCatalog.cab", "The OEM metadata address is not approved."},
      {"https://me:pw@downloads.dell.com/catalog/DriverPackCatalog.cab", "The OEM metadata address is not approved."},
      {"http://downloads.dell.com/catalog/DriverPackCatalog.cab", "The OEM metadata address is not approved."},
      {"https://downloads.dell.com/catalog/DriverPackCatalog.cab#x", "The OEM metadata address is not approved."},
  };
  for (const auto& [url, refusal] : cases) {
    const auto checked = check_oem_metadata_url(url);
    if (refusal == kAccepted) {
      EXPECT_TRUE(checked) << url << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error().text, refusal) << url;
    }
  }
}

}  // namespace
}  // namespace quillet::vendors::oem
