#pragma once

// The Realtek LAN archive of the reviewed installation profile as the tests
// make it: the INF, catalog and driver file at their reviewed sizes inside the
// reviewed member directory, the catalog signed by the test authority, and the
// whole archive padded to the reviewed archive size. The facts pin this
// archive's digests as the release process pins the real one's.

#include <cstddef>
#include <cstdint>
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
inline constexpr int kMaxCatalogSizings = 64;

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
    // A signing longer than the padding can take back is signed again with none: the next
    // signature may be shorter.
    padding = catalog.size() > size + padding ? 0 : padding + size - catalog.size();
  }
  throw std::runtime_error("the reviewed LAN catalog cannot be made at its reviewed size");
}

// `zip` with one more member, stored, after its others: its record ahead of
// the directory and its directory record last, the fields as the vendor's
// tools write them. Written in process, since a child process copying
// megabytes of padding costs seconds in the sanitized build.
inline std::string with_stored_member(const std::string& zip, const std::string& name, const std::string& data) {
  constexpr std::size_t kEndRecordBytes = 22;
  const std::size_t end = zip.size() - kEndRecordBytes;
  if (get_u32(zip, end) != kZipEndRecord) throw std::runtime_error("the ZIP fixture ends in a comment");
  const std::uint32_t directory_size = get_u32(zip, end + 12);
  const std::uint32_t directory_offset = get_u32(zip, end + 16);
  std::string archive = zip.substr(0, directory_offset);
  std::string directory = zip.substr(directory_offset, directory_size);
  append_stored_member(archive, directory, name, data);
  std::string end_record = zip.substr(end);
  const auto members = static_cast<std::uint16_t>(get_u32(end_record, 8) + 1);
  put_u16(end_record, 8, members);
  put_u16(end_record, 10, members);
  put_u32(end_record, 12, static_cast<std::uint32_t>(directory.size()));
  put_u32(end_record, 16, static_cast<std::uint32_t>(archive.size()));
  return archive + directory + end_record;
}

inline const ReviewedLanArchive& reviewed_lan_archive() {
  static const ReviewedLanArchive made = [] {
    ReviewedLanArchive lan;
    lan.inf = reviewed_size(kReviewedLanInf);
    lan.driver = "MZ";
    lan.driver.resize(vendors::msi::kMsiLanDriverBytes);
    for (std::size_t at = 2; at < lan.driver.size(); ++at) lan.driver[at] = static_cast<char>(at % 251);
    lan.catalog =
        catalog_of_size({catalog_entry_for(lan.inf), catalog_entry_for(lan.driver)}, vendors::msi::kMsiLanCatalogBytes);
    const std::string directory = std::string(vendors::msi::kMsiLanMemberDirectory) + "/";
    const std::string driver_files = make_zip({{directory + std::string(vendors::msi::kMsiLanInfName), lan.inf},
                                               {directory + std::string(vendors::msi::kMsiLanCatalogName), lan.catalog},
                                               {directory + std::string(vendors::msi::kMsiLanDriverName), lan.driver}});
    // A readme stored after the driver takes up what the reviewed size leaves.
    const std::string readme = "realtek_pcielan_10.79.50.1003/readme.txt";
    const std::size_t records = 30 + 46 + 2 * readme.size();
    if (driver_files.size() + records > vendors::msi::kMsiLanArchiveBytes) {
      throw std::runtime_error("the LAN archive is too large");
    }
    lan.archive = with_stored_member(
        driver_files, readme, std::string(vendors::msi::kMsiLanArchiveBytes - driver_files.size() - records, 'r'));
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
