#pragma once

// The Realtek LAN archive of the reviewed installation profile as the tests
// make it: the INF, catalog and driver file at their reviewed sizes inside the
// reviewed member directory, the catalog signed by the test authority, and the
// whole archive padded to the reviewed archive size. The facts pin this
// archive's digests as the release process pins the real one's.

#include <cstddef>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "support/trust_fixtures.h"
#include "support/zip_fixture.h"
#include "vendors/msi/lan_inf_review.h"
#include "vendors/msi/lan_install_review.h"
#include "vendors/msi/reviewed_lan_inf.h"

namespace quillet::test::msi {

inline constexpr std::string_view kReviewedLanEtag = "\"realtek-lan-10.79.50.1003\"";
// The catalog's signature varies by a byte or two from one signing to the next.
inline constexpr int kMaxCatalogSizings = 16;

struct ReviewedLanArchive {
  std::string archive{};
  std::string inf{};
  std::string catalog{};
  std::string driver{};
  vendors::msi::MsiLanInstallFacts facts{};
};

// A catalog listing `entries` of exactly `size` bytes: a member no check looks
// up carries the padding as its digest.
inline std::string catalog_of_size(const std::vector<CatalogEntry>& entries, std::size_t size) {
  static const Signer publisher =
      TestPki::shared().publisher({"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
  const std::time_t signed_at = std::time(nullptr) - 60;
  std::size_t padding = 0;
  for (int attempt = 0; attempt < kMaxCatalogSizings; ++attempt) {
    std::vector<CatalogEntry> listed = entries;
    listed.push_back({"QUILLETPADDING", std::string(padding, '\0')});
    std::string catalog = make_catalog(listed, publisher, signed_at);
    if (catalog.size() == size) return catalog;
    if (catalog.size() > size + padding) break;
    padding = padding + size - catalog.size();
  }
  throw std::runtime_error("the reviewed LAN catalog cannot be made at its reviewed size");
}

inline const ReviewedLanArchive& reviewed_lan_archive() {
  static const ReviewedLanArchive made = [] {
    ReviewedLanArchive lan;
    lan.inf = reviewed_size(kReviewedLanInf);
    lan.driver = "MZ";
    while (lan.driver.size() < vendors::msi::kMsiLanDriverBytes)
      lan.driver += static_cast<char>(lan.driver.size() % 251);
    lan.catalog =
        catalog_of_size({catalog_entry_for(lan.inf), catalog_entry_for(lan.driver)}, vendors::msi::kMsiLanCatalogBytes);
    const std::string directory = std::string(vendors::msi::kMsiLanMemberDirectory) + "/";
    // A readme stored ahead of the driver takes up what the reviewed size leaves.
    const auto zip = [&](std::size_t readme) {
      return make_zip({{"realtek_pcielan_10.79.50.1003/readme.txt", std::string(readme, 'r'), false},
                       {directory + std::string(vendors::msi::kMsiLanInfName), lan.inf},
                       {directory + std::string(vendors::msi::kMsiLanCatalogName), lan.catalog},
                       {directory + std::string(vendors::msi::kMsiLanDriverName), lan.driver}});
    };
    const std::size_t unpadded = zip(0).size();
    if (unpadded > vendors::msi::kMsiLanArchiveBytes) throw std::runtime_error("the LAN archive is too large");
    lan.archive = zip(vendors::msi::kMsiLanArchiveBytes - unpadded);
    if (lan.archive.size() != vendors::msi::kMsiLanArchiveBytes) {
      throw std::runtime_error("the LAN archive is not of the reviewed size");
    }
    lan.facts = {.archive_sha256 = base::sha256_hex(lan.archive),
                 .inf_sha256 = base::sha256_hex(lan.inf),
                 .catalog_sha256 = base::sha256_hex(lan.catalog),
                 .driver_sha256 = base::sha256_hex(lan.driver)};
    return lan;
  }();
  return made;
}

}  // namespace quillet::test::msi
