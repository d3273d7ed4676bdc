/*
 * Feeds small catalogs, written as XML text, to the Dell, Lenovo and HP catalog readers and
 * compares the offers or the error text that comes back. For each vendor, builder functions turn
 * plain structs or strings into XML, and their defaults describe an entry that fits the vendor's
 * sample machine. A test therefore alters one detail and calls the reader directly, without
 * network or signatures. An entry that does not fit gives a successful read with fewer offers,
 * while a refused machine or a faulty document gives an error. One Dell test uses a generated
 * catalog instead, to reach the size of a large document.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/result_text.h"
#include "vendors/oem/oem_catalog_generator.h"
#include "vendors/oem/oem_catalogs.h"
#include "vendors/oem/oem_machine.h"

// The catalogs here are written from the catalog shapes the readers take: a
// few models each, every pack built from one line of its table.

namespace quillet::vendors::oem {
namespace {

using test::error_of;

// Sixty-four hexadecimal digits in capitals. The readers hand digests back in lower case, so the
// expected values below are spelled in small letters on purpose.
const std::string kDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Keeps the order of the offers, so a comparison with the result checks their sequence as well as
// their addresses.
std::vector<std::string> urls_of(const std::vector<model::VendorOffer>& offers) {
  std::vector<std::string> urls;
  for (const model::VendorOffer& offer : offers) urls.push_back(offer.package_url);
  return urls;
}

// ---- Dell ----

model::Machine dell_machine() {
  // The spaces around the model are deliberate: the packs list "Latitude 7490", so a match shows
  // that the machine's model is trimmed first. The two empty fields are the baseboard's product
  // and manufacturer, which the Dell tests do without.
  return model::Machine{"Dell Inc.", " Latitude 7490 ", std::nullopt, std::nullopt, "Microsoft Windows 11 Pro", 22631,
                        "x64"};
}

// The defaults fit dell_machine(), so a test that changes one field learns the effect of that
// field alone. Values go into the XML unescaped, which lets a test smuggle in further attributes
// through a quotation mark.
struct DellPack {
  std::string path = "FOLDER0001/1/Latitude-7490-win11-A05.cab";
  std::string type = "win";
  std::string format = "cab";
  std::string model = "Latitude 7490";
  std::string os_code = "Windows11";
  std::string os_arch = "x64";
  std::string size = "1048576";
  // The MD5 entry comes first, so the reader has to pick the digest by its algorithm and not by
  // its position. This field holds a whole element, which lets tests replace, repeat or drop it.
  std::string crypto =
      "<Cryptography><Hash algorithm=\"MD5\">00</Hash><Hash algorithm=\"SHA256\">" + kDigest + "</Hash></Cryptography>";
};

// Each pack lists Latitude 5490 ahead of the model under test, so a reader that looked only at the
// first Model would offer nothing. The spaces inside dellVersion check trimming: " A05 " has to
// come out as "A05".
std::string dell_pack_xml(const DellPack& pack) {
  return "  <DriverPackage type=\"" + pack.type + "\" format=\"" + pack.format + "\" path=\"" + pack.path +
         "\" size=\"" + pack.size +
         "\" dellVersion=\" A05 \" dateTime=\"2024-03-01T10:00:00-05:00\">\n"
         "    <SupportedSystems><Brand key=\"1\"><Model name=\"Latitude 5490\"/><Model name=\"" +
         pack.model +
         "\"/></Brand></SupportedSystems>\n"
         "    <SupportedOperatingSystems><OperatingSystem osCode=\"" +
         pack.os_code + "\" osVendor=\"Microsoft\" osArch=\"" + pack.os_arch +
         "\" osType=\"client\" majorVersion=\"10\" minorVersion=\"0\"/></SupportedOperatingSystems>\n    " +
         pack.crypto + "\n  </DriverPackage>\n";
}

// The root's attributes are passed as text, so a test can change or leave out baseLocation while
// the rest of the document stays the same.
std::string dell_catalog(const std::vector<DellPack>& packs,
                         std::string root_attributes = "baseLocation=\"dl.dell.com\"") {
  // The text starts with the three bytes of a UTF-8 byte order mark, so every Dell document built
  // here also shows that the reader accepts one before the XML declaration.
  std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverPackManifest version=\"1.0\" " +
                    root_attributes + ">\n";
  for (const DellPack& pack : packs) xml += dell_pack_xml(pack);
  return xml + "</DriverPackManifest>\n";
}

TEST(DellCatalogTest, OffersThePackListedForThisModelAndRelease) {
  DellPack other_model;
  other_model.path = "FOLDER0002/1/Precision-3560.cab";
  other_model.model = "Precision 3560";
  // The pack for the other model comes first, so the reader must pass over it and go on rather
  // than stop at the first entry.
  auto offers = read_dell_driver_pack_catalog(dell_catalog({other_model, DellPack{}}), dell_machine());
  ASSERT_TRUE(offers) << offers.error().text;
  ASSERT_EQ(offers->size(), 1U);
  const model::VendorOffer& offer = offers->front();
  const std::string url = "https://dl.dell.com/FOLDER0001/1/Latitude-7490-win11-A05.cab";
  // The identity is derived from the package address alone, so the same address keeps the same
  // offer ID from one read to the next.
  EXPECT_EQ(offer.id, "provider:dell:" + base::sha256_hex(url));
  EXPECT_EQ(offer.vendor, "Dell");
  EXPECT_EQ(offer.title, "Latitude 7490 deployment driver pack");
  EXPECT_EQ(offer.version, "A05");
  EXPECT_EQ(offer.release_date, "2024-03-01T10:00:00-05:00");
  EXPECT_EQ(offer.metadata_url, "https://downloads.dell.com/catalog/DriverPackCatalog.cab");
  EXPECT_EQ(offer.package_url, url);
  // The replacement covers all 64 zeros, so the expected value is simply the digest of the pack in
  // lower case.
  EXPECT_EQ(offer.metadata_sha256, std::string(64, '0').replace(0, 64,
                                                                "0123456789abcdef0123456789abcdef"
                                                                "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(offer.size_bytes, 1'048'576U);
  EXPECT_EQ(offer.format, "cab");
  EXPECT_EQ(offer.applicability,
            "Exact Dell model; Windows11 x64. OS feature-release and individual hardware applicability have not "
            "been checked.");
  EXPECT_EQ(offer.trust, "https-metadata-only");
  // Reading a catalog does not by itself permit a download. The discovery tests expect true for
  // the same vendor once the catalog has arrived in a signed cabinet.
  EXPECT_FALSE(offer.can_download);
  EXPECT_EQ(offer.note,
            "Deployment bundle reference. The catalog CAB and package publisher signatures have not been validated "
            "by this adapter. Pack revision is not an individual driver version; execution is disabled.");
}

// Shows which comparisons are strict. Type, format, architecture and OS code must match as
// written, while the model name and the file ending may differ in letter case.
TEST(DellCatalogTest, SkipsEachPackThatDoesNotFitExactly) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(DellPack&);
    bool offered;
  };
  // The model is trimmed on the machine's side only: " Latitude 7490 " from the machine matches,
  // but "Latitude 7490 " in the catalog does not. An absolute path is accepted when its host is
  // one of Dell's download hosts, even though it differs from the baseLocation.
  const std::vector<Case> cases = {
      {"type in capitals", [](DellPack& p) { p.type = "WIN"; }, false},
      {"format in capitals", [](DellPack& p) { p.format = "CAB"; }, false},
      {"format zip", [](DellPack& p) { p.format = "zip"; }, false},
      {"model in other case", [](DellPack& p) { p.model = "LATITUDE 7490"; }, true},
      {"model with a trailing space", [](DellPack& p) { p.model = "Latitude 7490 "; }, false},
      {"Windows 10 pack on Windows 11", [](DellPack& p) { p.os_code = "Windows10"; }, false},
      {"architecture X64", [](DellPack& p) { p.os_arch = "X64"; }, false},
      {"upper-case .CAB ending", [](DellPack& p) { p.path = "FOLDER0001/1/PACK.CAB"; }, true},
      {"absolute address on the downloads host",
       [](DellPack& p) { p.path = "https://downloads.dell.com/FOLDER0001/pack.cab"; }, true},
      {"absolute address on another host", [](DellPack& p) { p.path = "https://dell.example.com/pack.cab"; }, false},
      {"no path", [](DellPack& p) { p.path.clear(); }, false},
  };
  for (const Case& c : cases) {
    DellPack pack;
    c.change(pack);
    auto offers = read_dell_driver_pack_catalog(dell_catalog({pack}), dell_machine());
    // A pack that does not fit is skipped and is no fault of the catalog, so the read must succeed
    // in every case, including those that offer nothing.
    ASSERT_TRUE(offers) << c.name << ": " << offers.error().text;
    EXPECT_EQ(offers->size(), c.offered ? 1U : 0U) << c.name;
  }
  // A missing attribute of the operating system never matches.
  DellPack pack;
  // The quotation mark closes osArch early, so the XML reads osArch="x64" minorVersionX="0". The
  // architecture still fits, and an attribute with a similar name stands beside the real one.
  pack.os_arch = "x64\" minorVersionX=\"0";
  std::string catalog = dell_catalog({pack});
  // Removes 17 characters: one space, the 12 letters of minorVersion and the four characters ="0".
  // The search cannot hit minorVersionX, because there an X follows the name instead of the equals
  // sign. What remains fits in all but the absent attribute.
  catalog.replace(catalog.find(" minorVersion=\"0\""), 17, "");
  EXPECT_TRUE(read_dell_driver_pack_catalog(catalog, dell_machine())->empty());
}

// A size or digest that cannot be used is left out of the offer, but the pack itself is still
// offered. Each case therefore expects exactly one offer and looks at the two optional fields.
TEST(DellCatalogTest, KeepsOnlyPlausibleSizesAndTheFirstCryptographysDigest) {
  struct Case {
    std::string size;
    std::string crypto;
    std::optional<std::uint64_t> size_bytes;
    bool digest;
  };
  const std::string no_sha256 = "<Cryptography><Hash algorithm=\"MD5\">00</Hash></Cryptography>";
  const std::string sha256 = "<Cryptography><Hash algorithm=\"SHA256\">" + kDigest + "</Hash></Cryptography>";
  // The upper limit is inclusive: 3221225472 bytes are 3 * 1024 * 1024 * 1024, or 3 GiB, and one
  // byte more gives no size. A leading plus sign is accepted, so "+42" reads as 42. For digests,
  // the first Cryptography element decides even if a later one has a SHA256 entry, the algorithm
  // name must be in capitals, and 63 digits are too few.
  const std::vector<Case> cases = {
      {"0", sha256, std::nullopt, true},
      {"3221225472", sha256, 3'221'225'472U, true},
      {"3221225473", sha256, std::nullopt, true},
      {"+42", sha256, 42U, true},
      {"12 MB", sha256, std::nullopt, true},
      {"-1", sha256, std::nullopt, true},
      {"42", no_sha256 + sha256, 42U, false},
      {"42", "<Cryptography><Hash algorithm=\"sha256\">" + kDigest + "</Hash></Cryptography>", 42U, false},
      {"42", "<Cryptography><Hash algorithm=\"SHA256\">" + kDigest.substr(1) + "</Hash></Cryptography>", 42U, false},
      {"42", "", 42U, false},
  };
  for (const Case& c : cases) {
    DellPack pack;
    pack.size = c.size;
    pack.crypto = c.crypto;
    auto offers = read_dell_driver_pack_catalog(dell_catalog({pack}), dell_machine());
    // Both conditions sit in one assertion because front() below needs a successful read with at
    // least one offer.
    ASSERT_TRUE(offers && offers->size() == 1) << c.size;
    EXPECT_EQ(offers->front().size_bytes, c.size_bytes) << c.size;
    EXPECT_EQ(offers->front().metadata_sha256.has_value(), c.digest) << c.size << " " << c.crypto;
  }
}

TEST(DellCatalogTest, OffersEachAddressOnceAndAtMost128Packs) {
  DellPack pack;
  // Two identical entries resolve to the same address, and the second adds no offer.
  auto twice = read_dell_driver_pack_catalog(dell_catalog({pack, pack}), dell_machine());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 1U);

  // Fills the catalog exactly to the limit, which must still be accepted in full.
  std::vector<DellPack> packs(kMaxCatalogOffers);
  // Every pack needs its own path, "F/0.exe", "F/1.exe" and so on; equal addresses would merge
  // into one offer and the limit would not be reached. The format attribute stays "cab", so an
  // address ending in .exe is accepted beside it.
  for (std::size_t i = 0; i < packs.size(); ++i) packs[i].path = "F/" + std::to_string(i) + ".exe";
  auto full = read_dell_driver_pack_catalog(dell_catalog(packs), dell_machine());
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->size(), kMaxCatalogOffers);
  // One more fitting pack with a new address crosses the limit. The reader then reports an error
  // and does not cut the list to its first entries.
  packs.push_back(pack);
  EXPECT_EQ(error_of(read_dell_driver_pack_catalog(dell_catalog(packs), dell_machine())),
            "The Dell catalog returned too many candidate packs.");
}

TEST(DellCatalogTest, RefusesOtherMachinesAndCatalogs) {
  model::Machine not_dell = dell_machine();
  // The maker is compared as a whole name: "Dell Inc." is accepted, while "Dell" alone is not.
  not_dell.manufacturer = "Dell";
  model::Machine arm = dell_machine();
  arm.architecture = "arm64";
  struct Case {
    std::string name;
    std::string catalog;
    model::Machine machine;
    std::string error;
  };
  // The first two cases pair a good catalog with an unsuitable machine, the others a good machine
  // with an unsuitable document. An absent base location, a foreign one and a wrong root share one
  // error text. The document type is placed ahead of an otherwise valid catalog, so only that
  // addition can cause the refusal.
  const std::vector<Case> cases = {
      {"manufacturer Dell alone", dell_catalog({DellPack{}}), not_dell, "The Dell adapter only accepts Dell systems."},
      {"arm64", dell_catalog({DellPack{}}), arm, std::string(kUnsupportedMachineText)},
      {"no base location", dell_catalog({DellPack{}}, "x=\"1\""), dell_machine(),
       "The Dell catalog schema or base location is not supported."},
      {"foreign base location", dell_catalog({DellPack{}}, "baseLocation=\"dell.example.com\""), dell_machine(),
       "The Dell catalog schema or base location is not supported."},
      {"other root", "<Manifest baseLocation=\"dl.dell.com\"/>", dell_machine(),
       "The Dell catalog schema or base location is not supported."},
      {"document type", "<!DOCTYPE x>" + dell_catalog({}), dell_machine(),
       "DTD and processing instructions are not allowed in OEM metadata."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(read_dell_driver_pack_catalog(c.catalog, c.machine)), c.error) << c.name;
  }
  // The second accepted base location also has to appear in the package address, which shows that
  // the host is taken from the catalog and is not fixed in the reader.
  auto on_downloads_host =
      read_dell_driver_pack_catalog(dell_catalog({DellPack{}}, "baseLocation=\"downloads.dell.com\""), dell_machine());
  ASSERT_TRUE(on_downloads_host && on_downloads_host->size() == 1);
  EXPECT_EQ(on_downloads_host->front().package_url,
            "https://downloads.dell.com/FOLDER0001/1/Latitude-7490-win11-A05.cab");
}

TEST(DellCatalogTest, FindsOneModelAmongFiveThousandWithinTheDocumentLimits) {
  const std::string catalog = test::oem::generated_dell_catalog(0, 5'000);
  // Guards the test's own input: if the generated document outgrew the limit, the read would fail
  // for its size and say nothing about finding the model.
  ASSERT_LE(catalog.size(), kMaxOemXmlBytes);
  model::Machine machine = dell_machine();
  // Picks an index far into the catalog. The expected address and size both carry it, as 14321 and
  // 500004321, so an offer built from a neighbouring entry would be noticed.
  machine.model = test::oem::generated_dell_model(4'321);
  auto offers = read_dell_driver_pack_catalog(catalog, machine);
  ASSERT_TRUE(offers) << offers.error().text;
  ASSERT_EQ(offers->size(), 1U);
  EXPECT_EQ(offers->front().package_url,
            "https://downloads.dell.com/FOLDER14321M/1/Latitude-14321-win11-A05-14321.CAB");
  EXPECT_EQ(offers->front().size_bytes, 500'004'321U);
}

// ---- Lenovo ----

model::Machine lenovo_machine(std::string model = "20L5S00000", std::uint32_t build = 22631) {
  // The first four characters of the default model, 20L5, serve as the machine type that the
  // catalogs list. Build 22631 corresponds to release 23H2, which the entries name in their
  // version attribute.
  return model::Machine{"LENOVO", std::move(model), std::nullopt, std::nullopt, "Microsoft Windows 11 Pro", build,
                        "x64"};
}

// The address is set on a line of its own, so the reader has to strip the surrounding white space
// before it can use it. The crc attribute carries the 64-digit digest that later shows up as
// metadata_sha256.
std::string lenovo_sccm(std::string os, std::string version, std::string url) {
  return "<SCCM os=\"" + os + "\" version=\"" + version + "\" date=\"2024-02-01\" crc=\"" + kDigest + "\">\n  " + url +
         "\n</SCCM>";
}

const std::string kLenovoPack = "https://download.lenovo.com/pccbbs/mobiles/tp_t480_w1123h2_202402.exe";

std::string lenovo_catalog(const std::string& models, std::string version = "1.0") {
  return "<?xml version=\"1.0\"?>\n<ModelList version=\"" + version + "\">\n" + models + "</ModelList>\n";
}

// Takes the whole name attribute as text, so a test can pass an empty string and get a Model
// without a name.
std::string lenovo_model(std::string name_attribute, std::string types, std::string sccm) {
  return "<Model " + name_attribute + "><Types>" + types + "</Types>" + sccm + "</Model>\n";
}

TEST(LenovoCatalogTest, OffersThePackOfTheMachineTypeAndRelease) {
  // Several near misses surround the right entry: a model of another type comes first, the fitting
  // type is the second in its list, and an entry for 22H2 precedes the one for 23H2. The padded
  // name and type also check that catalog text is trimmed.
  const std::string catalog =
      lenovo_catalog(lenovo_model("name=\"ThinkPad X1\"", "<Type>20KH</Type>",
                                  lenovo_sccm("win11", "23H2", "https://download.lenovo.com/pccbbs/mobiles/x1.exe")) +
                     lenovo_model("name=\" ThinkPad T480 \"", "<Type> 20l6 </Type><Type>20L5</Type>",
                                  lenovo_sccm("win11", "22H2", "https://download.lenovo.com/pccbbs/mobiles/old.exe") +
                                      lenovo_sccm("win11", "23H2", kLenovoPack)));
  auto offers = read_lenovo_catalog(catalog, lenovo_machine());
  ASSERT_TRUE(offers) << offers.error().text;
  ASSERT_EQ(offers->size(), 1U);
  const model::VendorOffer& offer = offers->front();
  EXPECT_EQ(offer.id, "provider:lenovo:" + base::sha256_hex(kLenovoPack));
  EXPECT_EQ(offer.vendor, "Lenovo");
  EXPECT_EQ(offer.title, "ThinkPad T480 deployment driver pack");
  // The entry's version attribute holds the Windows release, here 23H2, so it appears in the
  // applicability text and not as the version of the pack.
  EXPECT_EQ(offer.version, std::nullopt);
  EXPECT_EQ(offer.release_date, "2024-02-01");
  EXPECT_EQ(offer.metadata_url, "https://download.lenovo.com/cdrt/td/catalogv2.xml");
  EXPECT_EQ(offer.package_url, kLenovoPack);
  EXPECT_EQ(offer.metadata_sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // The entry states no size, and the reader leaves the field empty rather than reporting zero.
  EXPECT_EQ(offer.size_bytes, std::nullopt);
  EXPECT_EQ(offer.format, "exe");
  EXPECT_EQ(offer.applicability,
            "Exact Lenovo model/machine type; win11 23H2. Individual hardware applicability has not been checked.");
  EXPECT_EQ(offer.trust, "https-metadata-only");
  EXPECT_EQ(offer.note,
            "Deployment bundle reference. This does not establish that any installed driver is outdated. XML and "
            "package publisher signatures have not been validated by this adapter; execution is disabled.");
}

// A model fits either by its full name or by its machine type, both without regard to letter case.
// The Windows release has to fit as well.
TEST(LenovoCatalogTest, MatchesByNameOrFirstTypesAndExactRelease) {
  const std::string sccm = lenovo_sccm("win11", "23H2", kLenovoPack);
  struct Case {
    std::string name;
    std::string catalog;
    model::Machine machine;
    std::size_t offers;
  };
  // A type is taken from the machine's model only when it is purely alphanumeric and at most 16
  // characters long. "20L5S00000" with ABCDEF added has 16 and still yields 20L5, while one more
  // letter leaves no type. The rule keeps "ThinkPad T480" from being read as type "Thin". An entry
  // without a name gives no offer even when its type fits, since the title is built from that
  // name.
  const std::vector<Case> cases = {
      {"type in other case", lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20l5</Type>", sccm)), lenovo_machine(),
       1},
      {"name in other case", lenovo_catalog(lenovo_model("name=\"thinkpad t480\"", "", sccm)),
       lenovo_machine("ThinkPad T480"), 1},
      {"a model with a space has no type", lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>Thin</Type>", sccm)),
       lenovo_machine("ThinkPad T480"), 0},
      {"a model with a hyphen has no type", lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>", sccm)),
       lenovo_machine("20L5-S00000"), 0},
      {"16 alphanumerics have a type", lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>", sccm)),
       lenovo_machine("20L5S00000ABCDEF"), 1},
      {"17 alphanumerics have none", lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>", sccm)),
       lenovo_machine("20L5S00000ABCDEFG"), 0},
      {"type only in the second Types",
       lenovo_catalog("<Model name=\"T480\"><Types><Type>20KH</Type></Types><Types><Type>20L5</Type></Types>" + sccm +
                      "</Model>"),
       lenovo_machine(), 0},
      {"24H2 entry on a 23H2 build",
       lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>", lenovo_sccm("win11", "24H2", kLenovoPack))),
       lenovo_machine(), 0},
      {"WIN11 and 24h2 on a 24H2 build",
       lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>", lenovo_sccm("WIN11", "24h2", kLenovoPack))),
       lenovo_machine("20L5S00000", 26100), 1},
      {"two entries of one address", lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>", sccm + sccm)),
       lenovo_machine(), 1},
      {"address outside /pccbbs/",
       lenovo_catalog(lenovo_model("name=\"T480\"", "<Type>20L5</Type>",
                                   lenovo_sccm("win11", "23H2", "https://download.lenovo.com/other/pack.exe"))),
       lenovo_machine(), 0},
      {"matched by type without a name", lenovo_catalog(lenovo_model("", "<Type>20L5</Type>", sccm)), lenovo_machine(),
       0},
  };
  for (const Case& c : cases) {
    auto offers = read_lenovo_catalog(c.catalog, c.machine);
    ASSERT_TRUE(offers) << c.name << ": " << offers.error().text;
    EXPECT_EQ(offers->size(), c.offers) << c.name;
  }
}

TEST(LenovoCatalogTest, RefusesOtherMachinesSchemasAndTooManyPacks) {
  const std::string sccm = lenovo_sccm("win11", "23H2", kLenovoPack);
  model::Machine hp = lenovo_machine();
  hp.manufacturer = "HP";
  // The catalog is well formed and merely has no models, so the error must come from the machine's
  // maker.
  EXPECT_EQ(error_of(read_lenovo_catalog(lenovo_catalog(""), hp)), "The Lenovo adapter only accepts Lenovo systems.");
  EXPECT_EQ(error_of(read_lenovo_catalog(lenovo_catalog("", "1.1"), lenovo_machine())),
            "The Lenovo catalog schema is not supported.");
  std::string many;
  // The loop includes the limit itself, so it writes one entry more than is allowed. The numbered
  // addresses keep the entries distinct, because repeated ones would count once.
  for (std::size_t i = 0; i <= kMaxCatalogOffers; ++i) {
    many += lenovo_sccm("win11", "23H2", "https://download.lenovo.com/pccbbs/p" + std::to_string(i) + ".exe");
  }
  // The count applies to fitting entries within a single model too, since all of them stand in one
  // Model element here.
  EXPECT_EQ(error_of(read_lenovo_catalog(lenovo_catalog(lenovo_model("name=\"T\"", "<Type>20L5</Type>", many)),
                                         lenovo_machine())),
            "The Lenovo catalog returned too many candidate packs.");
}

// ---- HP ----

model::Machine hp_machine(std::string model = "HP EliteBook 840 G8", std::optional<std::string> board = "880D") {
  // The third and fourth values are the baseboard's product and maker. Both matter for HP, because
  // the platform ID is taken from the product only when the maker is HP.
  return model::Machine{"HP", std::move(model), std::move(board), std::string("HP"), "Microsoft Windows 10 Pro", 19045,
                        "x64"};
}

// Build 19045 of Windows 10 is release 22H2, and this is how the catalog spells it. The same text
// must stand in the OS list and in the mapping for an entry to fit.
const std::string kHpOs = "Windows 10 64-bit, 22H2";

// Ties a system to a SoftPaq for one OS release. Tests fill it by position, so changing the order
// of the fields would silently swap their strings.
struct HpMapping {
  std::string system_name = "HP EliteBook 840 G8";
  std::string system_id = "880D";
  std::string softpaq = "sp140123";
  std::string os_name = kHpOs;
};

// Describes the package that a mapping refers to through id. The number in url must agree with id,
// so a test that changes one usually has to change the other. The sha256 field holds a complete
// element and can be cleared or doubled.
struct HpSoftPaq {
  std::string id = "sp140123";
  std::string url = "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140123.exe";
  std::string category = "Manageability - Driver Pack";
  std::string size = "734003200";
  std::string sha256 = "<SHA256>" + kDigest + "</SHA256>";
  std::string hsa = "false";
};

// OSId and Architecture are fixed whatever os_name says. A mapping for another release therefore
// differs in its OSName only, and that difference has to be enough to exclude it.
std::string hp_mapping_xml(const HpMapping& m) {
  return "<ProductOSDriverPack><SystemName>" + m.system_name + "</SystemName><OSName>" + m.os_name +
         "</OSName><OSId>4321</OSId><Architecture>64-bit</Architecture><SystemId>" + m.system_id +
         "</SystemId><SoftPaqId>" + m.softpaq + "</SoftPaqId></ProductOSDriverPack>\n";
}

// The name is padded with spaces, so the expected title also checks that the text of an element is
// trimmed.
std::string hp_softpaq_xml(const HpSoftPaq& s) {
  return "<SoftPaq><Id>" + s.id +
         "</Id><Name> HP Driver Pack for EliteBook 840 G8 </Name><Version>1.00 A 1</Version>"
         "<Category>" +
         s.category + "</Category><DateReleased>2024-01-15</DateReleased><Url>" + s.url + "</Url><Size>" + s.size +
         "</Size>" + s.sha256 + "<HSACompliant>" + s.hsa + "</HSACompliant></SoftPaq>\n";
}

// The default OS list has the same Windows 10 name twice, once as 64-bit and once as 32-bit.
// Nearly every HP test thus relies on the reader telling them apart by Bitness.
std::string hp_catalog(const std::vector<HpMapping>& mappings, const std::vector<HpSoftPaq>& softpaqs,
                       std::string os_list =
                           "<OS><Name>Windows 10 64-bit, 22H2</Name><Bitness>64-bit</Bitness><OSId>"
                           "4321</OSId></OS><OS><Name>Windows 10 64-bit, 22H2</Name><Bitness>32-bit"
                           "</Bitness><OSId>4320</OSId></OS><OS><Name>Windows 11 64-bit, 23H2</Name>"
                           "<Bitness>64-bit</Bitness><OSId>4400</OSId></OS>") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<NewDataSet><HPClientDriverPackCatalog "
      "SchemaVersion=\"1.0.0.0\"><ToolVersion>1</ToolVersion><OSList>" +
      os_list + "</OSList>\n<SoftPaqList>\n";
  for (const HpSoftPaq& s : softpaqs) xml += hp_softpaq_xml(s);
  xml += "</SoftPaqList>\n<ProductOSDriverPackList>\n";
  for (const HpMapping& m : mappings) xml += hp_mapping_xml(m);
  return xml + "</ProductOSDriverPackList></HPClientDriverPackCatalog></NewDataSet>\n";
}

TEST(HpCatalogTest, OffersTheModelsSoftPaq) {
  HpMapping other;
  other.system_name = "HP ProBook 450 G9";
  other.system_id = "8A6A";
  other.softpaq = "sp140200";
  HpSoftPaq other_softpaq;
  other_softpaq.id = "sp140200";
  other_softpaq.url = "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140200.exe";
  // The mappings and the SoftPaqs are listed in opposite order, so the right package can be found
  // only through its SoftPaq ID and not by position.
  auto offers =
      read_hp_driver_pack_catalog(hp_catalog({other, HpMapping{}}, {HpSoftPaq{}, other_softpaq}), hp_machine());
  ASSERT_TRUE(offers) << offers.error().text;
  ASSERT_EQ(offers->size(), 1U);
  const model::VendorOffer& offer = offers->front();
  const std::string url = "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140123.exe";
  EXPECT_EQ(offer.id, "provider:hp:" + base::sha256_hex(url));
  EXPECT_EQ(offer.vendor, "HP");
  EXPECT_EQ(offer.title, "HP Driver Pack for EliteBook 840 G8");
  EXPECT_EQ(offer.version, "1.00 A 1");
  EXPECT_EQ(offer.release_date, "2024-01-15");
  EXPECT_EQ(offer.metadata_url,
            "https://hpia.hpcloud.hp.com/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab");
  EXPECT_EQ(offer.package_url, url);
  EXPECT_EQ(offer.metadata_sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(offer.size_bytes, 734'003'200U);
  EXPECT_EQ(offer.format, "exe");
  EXPECT_EQ(offer.applicability,
            "Exact HP system model; Windows 10 64-bit, 22H2; x64. Individual hardware applicability has not been "
            "checked.");
  EXPECT_EQ(offer.trust, "https-metadata-only");
  EXPECT_EQ(offer.note,
            "Deployment driver bundle reference. A pack revision is not an individual driver version. This does not "
            "show whether installed drivers are obsolete; execution and extraction are disabled.");
}

// Entries that carry the machine's model name take precedence. Only when the name is not listed at
// all does the platform ID of the board decide, and then only if it leads to a single pack.
TEST(HpCatalogTest, SelectsByModelNameOrBySingleplatformPack) {
  auto softpaq = [](std::string id) {
    HpSoftPaq s;
    s.id = id;
    s.url = "https://ftp.hp.com/pub/softpaq/sp140001-140500/" + id + ".exe";
    return s;
  };
  // Both packages are present in every case, so an empty result comes from the selection and not
  // from a reference to an unknown SoftPaq, which would be an error.
  const std::vector<HpSoftPaq> softpaqs = {softpaq("sp140123"), softpaq("sp140124")};
  auto mapping = [](std::string name, std::string id, std::string softpaq, std::string os = kHpOs) {
    return HpMapping{std::move(name), std::move(id), std::move(softpaq), std::move(os)};
  };
  struct Case {
    std::string name;
    std::vector<HpMapping> mappings;
    model::Machine machine;
    std::vector<std::string> softpaqs;
  };
  // In the third case the name is listed, though for Windows 11, and that alone rules out the
  // platform route, so sp140123 is not offered. In the fourth, both names fit but only "880D,
  // 8A6A" contains the board's 880D. Without a board ID the name suffices. A 0000 among the IDs
  // makes the whole list unusable, even with 880D beside it.
  const std::vector<Case> cases = {
      {"one platform entry", {mapping("HP Other", "880D", "sp140123")}, hp_machine("HP Unlisted"), {"sp140123"}},
      {"two platform entries",
       {mapping("HP A", "880D", "sp140123"), mapping("HP B", "880D", "sp140124")},
       hp_machine("HP Unlisted"),
       {}},
      {"model name listed only for another release",
       {mapping("HP Unlisted", "880D", "sp140124", "Windows 11 64-bit, 23H2"), mapping("HP A", "880D", "sp140123")},
       hp_machine("HP Unlisted"),
       {}},
      {"model entries must list the platform too",
       {mapping("hp elitebook 840 g8", "880D, 8A6A", "sp140123"), mapping("HP EliteBook 840 G8", "8A6A", "sp140124")},
       hp_machine(),
       {"sp140123"}},
      {"model entries without a platform ID",
       {mapping("HP EliteBook 840 G8", "8A6A", "sp140124")},
       hp_machine("HP EliteBook 840 G8", std::nullopt),
       {"sp140124"}},
      {"a 0000 piece spoils the list", {mapping("HP Other", "0000,880D", "sp140123")}, hp_machine("HP Unlisted"), {}},
      {"lower case and spaces",
       {mapping("HP Other", " 8a6a , 880d ", "sp140123")},
       hp_machine("HP Unlisted"),
       {"sp140123"}},
  };
  for (const Case& c : cases) {
    auto offers = read_hp_driver_pack_catalog(hp_catalog(c.mappings, softpaqs), c.machine);
    ASSERT_TRUE(offers) << c.name << ": " << offers.error().text;
    std::vector<std::string> expected;
    // Builds the expected addresses with the same helper that made the catalog, so the two cannot
    // drift apart.
    for (const std::string& id : c.softpaqs) expected.push_back(softpaq(id).url);
    EXPECT_EQ(urls_of(*offers), expected) << c.name;
    // A match through the platform is worded differently from one through the model name, so users
    // can see how the pack was chosen.
    if (c.name == "one platform entry" && !offers->empty()) {
      EXPECT_TRUE(
          offers->front().applicability.starts_with("Exact HP platform ID with a single matching driver pack;"));
    }
  }
}

// The computer's own maker is HP in each case; only the baseboard's product and maker vary.
TEST(HpCatalogTest, ReadsThePlatformIdOnlyFromAnHpBoard) {
  struct Case {
    std::optional<std::string> product;
    std::string maker;
    std::optional<std::string> id;
  };
  // The maker is compared after trimming and without regard to case. The ID is trimmed too but
  // keeps its letters as they are, so " 880d " gives "880d". Three digits are too short, and FFFF
  // and 0000 are rejected although they have the right length.
  const std::vector<Case> cases = {
      {" 880d ", " Hewlett-PACKARD ", "880d"},
      {"880D", "HP Inc.", "880D"},
      {"880D", "Quanta", std::nullopt},
      {"FFFF", "HP", std::nullopt},
      {"0000", "HP", std::nullopt},
      {"880", "HP", std::nullopt},
      {std::nullopt, "HP", std::nullopt},
  };
  for (const Case& c : cases) {
    model::Machine machine = hp_machine("HP X", c.product);
    machine.baseboard_manufacturer = c.maker;
    EXPECT_EQ(hp_platform_id(machine), c.id) << c.maker;
  }
}

// The note is assembled from parts: an opening that depends on the HSA flag, a fixed middle, and
// an ending only when a download within the app is ruled out.
TEST(HpCatalogTest, ComposesTheNoteFromTheSoftPaqsDeclarations) {
  const std::string revision =
      " A pack revision is not an individual driver version. This does not show whether installed drivers are "
      "obsolete; execution and extraction are disabled.";
  struct Case {
    std::string name;
    void (*change)(HpSoftPaq&);
    std::optional<std::uint64_t> size;
    std::string note;
  };
  // Unlike the Dell reader, this one keeps a size above 3 GiB and explains the limit in the note:
  // 3221225473 is one byte over. A size of 0 counts as not stated and gets the same ending as an
  // absent digest.
  const std::vector<Case> cases = {
      {"plain", [](HpSoftPaq&) {}, 734'003'200U, "Deployment driver bundle reference." + revision},
      {"with applications", [](HpSoftPaq& s) { s.hsa = "true"; }, 734'003'200U,
       "Deployment bundle includes drivers and UWP/HSA hardware-control applications." + revision},
      {"size 0", [](HpSoftPaq& s) { s.size = "0"; }, std::nullopt,
       "Deployment driver bundle reference." + revision +
           " In-app download is unavailable because SHA-256 or package size is missing."},
      {"no digest", [](HpSoftPaq& s) { s.sha256.clear(); }, 734'003'200U,
       "Deployment driver bundle reference." + revision +
           " In-app download is unavailable because SHA-256 or package size is missing."},
      {"over 3 GiB", [](HpSoftPaq& s) { s.size = "+3221225473"; }, 3'221'225'473U,
       "Deployment driver bundle reference." + revision +
           " This bundle exceeds the app's 3 GiB per-package download limit."},
  };
  for (const Case& c : cases) {
    HpSoftPaq softpaq;
    c.change(softpaq);
    auto offers = read_hp_driver_pack_catalog(hp_catalog({HpMapping{}}, {softpaq}), hp_machine());
    ASSERT_TRUE(offers && offers->size() == 1) << c.name;
    EXPECT_EQ(offers->front().size_bytes, c.size) << c.name;
    EXPECT_EQ(offers->front().note, c.note) << c.name;
  }
  // A SoftPaq of another category is passed over quietly, although the mapping refers to it: the
  // read succeeds with no offers.
  HpSoftPaq other_category;
  other_category.category = "Driver - Network";
  EXPECT_TRUE(read_hp_driver_pack_catalog(hp_catalog({HpMapping{}}, {other_category}), hp_machine())->empty());
}

// For HP, a contradiction or malformed value in an entry that is used ends the whole read with an
// error, where the Dell reader would drop the value and go on.
TEST(HpCatalogTest, EndsTheReadAtEachFault) {
  const std::string os_64 = "<OS><Name>" + kHpOs + "</Name><Bitness>64-bit</Bitness><OSId>4321</OSId></OS>";
  struct Case {
    std::string name;
    std::string catalog;
    std::string error;
  };
  // The Id stays sp140123 while the file is named sp140124.exe, so the address belongs to a
  // different package.
  HpSoftPaq wrong_number;
  wrong_number.url = "https://ftp.hp.com/pub/softpaq/sp140001-140500/sp140124.exe";
  HpSoftPaq bad_size;
  bad_size.size = "7 MB";
  HpSoftPaq bad_hsa;
  bad_hsa.hsa = "yes";
  HpSoftPaq repeated_digest;
  repeated_digest.sha256 += repeated_digest.sha256;
  HpMapping unknown;
  unknown.softpaq = "sp140999";
  std::string no_system_name = hp_catalog({HpMapping{}}, {HpSoftPaq{}});
  // The 44 characters are the opening tag with 12, the name with 19 and the closing tag with 13.
  // The whole element goes, so the field is absent and not merely empty.
  no_system_name.replace(no_system_name.find("<SystemName>HP EliteBook 840 G8</SystemName>"), 44, "");
  std::string bad_name = hp_catalog({HpMapping{}}, {HpSoftPaq{}});
  // The space after the tag makes the search land on the SoftPaq's name, since the names in the OS
  // list start directly with "Windows". The added element turns a plain text field into mixed
  // content.
  bad_name.replace(bad_name.find("<Name> HP Driver"), 16, "<Name><b/> HP Driver");
  // Each document has a single fault, and the expected text names it, so a check that moved behind
  // another one would show up as a different message. The last three documents stop at the outer
  // structure, before any entry could be read.
  const std::vector<Case> cases = {
      {"ambiguous 64-bit OS", hp_catalog({HpMapping{}}, {HpSoftPaq{}}, os_64 + os_64),
       "The HP catalog has ambiguous operating-system definitions."},
      {"OS identity 12a",
       hp_catalog({HpMapping{}}, {HpSoftPaq{}},
                  "<OS><Name>" + kHpOs + "</Name><Bitness>64-bit</Bitness><OSId>12a</OSId></OS>"),
       "The HP operating-system identity is invalid."},
      {"repeated SoftPaq", hp_catalog({HpMapping{}}, {HpSoftPaq{}, HpSoftPaq{}}),
       "The HP catalog repeats a SoftPaq identity."},
      {"unknown SoftPaq", hp_catalog({unknown}, {HpSoftPaq{}}), "The HP model references an unknown SoftPaq."},
      {"address of another SoftPaq", hp_catalog({HpMapping{}}, {wrong_number}),
       "The HP package URL does not match its SoftPaq identity."},
      {"size not a number", hp_catalog({HpMapping{}}, {bad_size}), "The HP package size is invalid."},
      {"content declaration", hp_catalog({HpMapping{}}, {bad_hsa}), "The HP bundle content declaration is invalid."},
      {"repeated digest", hp_catalog({HpMapping{}}, {repeated_digest}), "The HP catalog repeats SHA256."},
      {"no SystemName", no_system_name, "The HP catalog is missing SystemName."},
      {"name with an element", bad_name, "The HP catalog has an invalid Name field."},
      {"other root", "<DataSet/>", "The HP catalog root is not supported."},
      {"other schema", "<NewDataSet><HPClientDriverPackCatalog SchemaVersion=\"2.0\"/></NewDataSet>",
       "The HP catalog schema is not supported."},
      {"no OS list", "<NewDataSet><HPClientDriverPackCatalog SchemaVersion=\"1.0.0.0\"/></NewDataSet>",
       "The HP catalog is missing OSList."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(read_hp_driver_pack_catalog(c.catalog, hp_machine())), c.error) << c.name;

  // A 32-bit definition beside the 64-bit one is no ambiguity; no fitting OS leaves nothing to offer.
  EXPECT_EQ(read_hp_driver_pack_catalog(hp_catalog({HpMapping{}}, {HpSoftPaq{}}), hp_machine())->size(), 1U);
  EXPECT_TRUE(read_hp_driver_pack_catalog(hp_catalog({HpMapping{}}, {HpSoftPaq{}}, ""), hp_machine())->empty());

  // Fields are read only when reached: an entry skipped by model and platform may lack its OSName.
  std::string skipped = hp_catalog({HpMapping{"HP Other", "8A6A", "sp140123"}, HpMapping{}}, {HpSoftPaq{}});
  // The lengths are 8 for the opening tag, the text itself and 9 for the closing tag. The first
  // match belongs to the "HP Other" entry, because it is written before the fitting one.
  skipped.replace(skipped.find("<OSName>"), 8 + kHpOs.size() + 9, "");
  // Without a board ID only the model name can select an entry, so "HP Other" is set aside before
  // its OSName is needed.
  auto offers = read_hp_driver_pack_catalog(skipped, hp_machine("HP EliteBook 840 G8", std::nullopt));
  ASSERT_TRUE(offers) << offers.error().text;
  EXPECT_EQ(offers->size(), 1U);
}

TEST(HpCatalogTest, RefusesOtherMachinesAndEditionsBeforeReading) {
  model::Machine dell = hp_machine();
  dell.manufacturer = "Dell Inc.";
  EXPECT_EQ(error_of(read_hp_driver_pack_catalog("", dell)), "The HP adapter only accepts HP client systems.");
  // The edition is recognised by a word within the OS name, in either letter case, as "ltsc"
  // shows. The build is an ordinary 22H2 build in each case, so the name alone leads to the
  // refusal.
  for (const std::string os :
       {"Windows 10 IoT Enterprise", "Windows 10 Enterprise ltsc", "Windows 10 Enterprise LTSB"}) {
    model::Machine machine = hp_machine();
    machine.os = os;
    EXPECT_EQ(error_of(read_hp_driver_pack_catalog("", machine)),
              "HP IoT and LTSC/LTSB editions require separate applicability data and are not inferred from the "
              "Windows build.")
        << os;
  }
}

}  // namespace
}  // namespace quillet::vendors::oem
