/*
 * Runs OEM discovery from end to end: a local HTTPS server hands out a catalog, and
 * discover_oem_catalogs downloads it, checks its signature where the vendor signs it, and turns it
 * into offers. A test first scripts the server's answer for the catalog path, then calls
 * discover() with a machine and inspects the one source status and the offers. The fixture holds
 * the server, network policy, clock and metadata folder that these runs share. Failures are
 * expected as a status with a message and no offers.
 */
#include "vendors/oem/oem_discovery.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "trust/publisher.h"
#include "trust/trust_harness.h"
#include "vendors/oem/deployment_fixtures.h"

namespace quillet::vendors::oem {
namespace {

// The manual clock is set to this value, so the time of the check can be compared exactly.
constexpr std::uint64_t kNow = 1'760'000'000;
using test::kDellCatalogXml;

using test::kHpCatalogXml;
using test::kLenovoCatalogXml;

// Leaves the baseboard fields empty, which is enough for Dell and Lenovo; hp_pc() fills them in
// afterwards.
model::Machine machine(std::string manufacturer, std::string model) {
  return {.manufacturer = std::move(manufacturer),
          .model = std::move(model),
          .os = "Microsoft Windows 11 Pro",
          .build = 22631,
          .architecture = "x64"};
}

class OemDiscoveryTest : public trust::TrustHarness {
 protected:
  // Creates each publisher once and shares it between tests in the same process. The returned
  // reference stays valid when more names are added, because inserting into a std::map does not
  // move its existing elements.
  static const test::Signer& signer(const std::string& name) {
    static std::map<std::string, test::Signer> signers;
    auto found = signers.find(name);
    if (found == signers.end()) found = signers.emplace(name, test::TestPki::shared().publisher({name, name})).first;
    return found->second;
  }

  // The member name is a parameter because discovery looks for a specific file in the cabinet.
  // Passing false for stamped leaves out the timestamp, and the signer stays the same.
  static std::string signed_cabinet(const std::string& member, const std::string& xml, const std::string& by,
                                    bool stamped = true) {
    return test::signed_catalog_cabinet(member, xml, signer(by), stamped);
  }

  static model::Machine hp_pc() {
    model::Machine pc = machine("Hewlett-Packard", "HP EliteBook 840 G10");
    pc.baseboard_product = "8B41";
    pc.baseboard_manufacturer = "HP";
    return pc;
  }

  // Repeated calls within a test use the same server, clock and metadata folder, so a second run
  // meets whatever the first one left behind.
  ProviderDiscovery discover(const model::Machine& pc) {
    return discover_oem_catalogs(pc, metadata_, {.network = network_, .clock = clock_, .uuids = uuids_});
  }

  test::HttpsTestServer server_;
  // Built from server_, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  test::TestNetworkPolicy network_{server_};
  base::ManualClock clock_{kNow};
  base::RandomUuidSource uuids_;
  std::filesystem::path metadata_ = files_.path() / "metadata";
};

TEST_F(OemDiscoveryTest, ADellCatalogGivesSignedReferencesForTheExactModel) {
  server_.script("/catalog/DriverPackCatalog.cab",
                 test::ScriptedResponse{.body = signed_cabinet("DriverPackCatalog.xml", kDellCatalogXml, "Dell Inc.")});
  // The padded maker is accepted, while the second run below uses the plain name and must find the
  // same offers.
  const ProviderDiscovery first = discover(machine(" Dell Inc. ", "Latitude 7440"));
  ASSERT_EQ(first.sources.size(), 1U);
  const model::SourceStatus& source = first.sources[0];
  EXPECT_EQ(source.id, "dell-deployment");
  EXPECT_EQ(source.name, "Dell deployment catalog");
  EXPECT_EQ(source.status, "checked") << source.message;
  EXPECT_EQ(source.message,
            "2 model-matched deployment packs. These are catalog references, not confirmed obsolete "
            "drivers. Package signing and individual-device applicability have not been verified.");
  EXPECT_EQ(source.checked_at, kNow);
  ASSERT_EQ(first.offers.size(), 2U);
  for (const model::VendorOffer& offer : first.offers) {
    EXPECT_EQ(offer.trust, "dell-signed-metadata");
    EXPECT_TRUE(offer.can_download) << offer.package_url;
    EXPECT_EQ(offer.note, std::string(kDellPackNote) + std::string(kPackDownloadNoteTail));
    EXPECT_EQ(offer.metadata_url, "https://downloads.dell.com/catalog/DriverPackCatalog.cab");
  }
  EXPECT_EQ(first.offers[0].metadata_sha256, test::kDellTestDigest);
  // The second pack has no usable size, yet the loop above expects can_download for it too, so a
  // Dell pack can be downloaded without a stated size.
  EXPECT_FALSE(first.offers[1].size_bytes.has_value());
  // The metadata folder exists but holds nothing after the run, so the downloaded cabinet and its
  // contents are removed again.
  EXPECT_TRUE(std::filesystem::is_empty(metadata_));

  const ProviderDiscovery second = discover(machine("Dell Inc.", "Latitude 7440"));
  ASSERT_EQ(second.offers.size(), 2U);
  // The ID has to stay the same between runs so that an offer can be recognised when the catalog
  // is read again.
  EXPECT_EQ(second.offers[0].id, first.offers[0].id);
}

// The Dell catalog as Dell signs it: either indirect-data form of the cabinet,
// under any of Dell's signer names compared whole.
TEST_F(OemDiscoveryTest, TheDellCatalogIsReadInEitherSignedFormUnderDellsNamesOnly) {
  // A changed byte and a wrong signer name must give different messages. This is the one for
  // contents that no longer match the signature; kRequirementText is expected for a name that is
  // not accepted.
  const std::string verification_failed =
      "Publisher verification failed (0x80096010). A trusted signature and available revocation information are "
      "required.";
  struct Case {
    const char* name;
    std::string signer;
    std::string_view type;
    bool tampered;
    std::string failure;  // empty: the catalog is read
  };
  const Case cases[] = {
      {"Dell Inc in the link form", "Dell Inc", test::kLinkDataOid, false, ""},
      {"Dell Inc. in the cabinet form", "Dell Inc.", test::kCabinetDataOid, false, ""},
      {"Dell Technologies Inc. in the link form", "Dell Technologies Inc.", test::kLinkDataOid, false, ""},
      {"a name that only begins with Dell's", "Dell Inc. Ltd", test::kLinkDataOid, false,
       std::string(trust::kRequirementText)},
      {"a name without Dell's last word", "Dell", test::kCabinetDataOid, false, std::string(trust::kRequirementText)},
      {"the link form over a changed byte", "Dell Inc", test::kLinkDataOid, true, verification_failed},
      {"the cabinet form over a changed byte", "Dell Inc", test::kCabinetDataOid, true, verification_failed},
  };
  const std::string original = signed_cabinet("DriverPackCatalog.xml", kDellCatalogXml, "Dell Inc.");
  // Takes the length from the cabinet's own header, not from the string, because the signed file
  // also carries data that this length does not count.
  const std::uint32_t cabinet_bytes = test::get_le32(original, test::kCabSizeOffset);
  for (const Case& c : cases) {
    // Each case signs the same cabinet anew, so only the indirect-data form and the signer differ.
    // The time comes from the system clock, one minute back, and not from the fixture's manual
    // clock.
    std::string cabinet =
        test::resign_cabinet(original, c.type, test::obsolete_file_link(), signer(c.signer), std::time(nullptr) - 60);
    // Flips the lowest bit of the last byte that the header's size covers. This happens after
    // signing, so the signature stays intact but the contents under it have changed.
    if (c.tampered) cabinet[cabinet_bytes - 1] ^= 0x01;
    server_.script("/catalog/DriverPackCatalog.cab", test::ScriptedResponse{.body = cabinet});
    const ProviderDiscovery found = discover(machine("Dell Inc.", "Latitude 7440"));
    ASSERT_EQ(found.sources.size(), 1U) << c.name;
    if (c.failure.empty()) {
      EXPECT_EQ(found.sources[0].status, "checked") << c.name << ": " << found.sources[0].message;
      EXPECT_EQ(found.offers.size(), 2U) << c.name;
    } else {
      EXPECT_EQ(found.sources[0].status, "error") << c.name;
      EXPECT_EQ(found.sources[0].message, c.failure) << c.name;
      EXPECT_TRUE(found.offers.empty()) << c.name;
    }
  }
}

TEST_F(OemDiscoveryTest, ALenovoCatalogKeepsItsHttpsTrustAndNote) {
  // Lenovo's catalog is served as bare XML and not in a signed cabinet, which is why the offer's
  // trust remains at the HTTPS level.
  server_.script(test::kLenovoCatalogServerPath, test::ScriptedResponse{.body = kLenovoCatalogXml});
  const ProviderDiscovery found = discover(machine("LENOVO", "21HMCTO1WW"));
  ASSERT_EQ(found.sources.size(), 1U);
  EXPECT_EQ(found.sources[0].id, "lenovo-deployment");
  EXPECT_EQ(found.sources[0].status, "checked") << found.sources[0].message;
  EXPECT_TRUE(found.sources[0].message.starts_with("1 model-matched deployment packs.")) << found.sources[0].message;
  ASSERT_EQ(found.offers.size(), 1U);
  EXPECT_EQ(found.offers[0].trust, "https-metadata-only");
  EXPECT_TRUE(found.offers[0].can_download);
  EXPECT_TRUE(found.offers[0].note.ends_with(kPackDownloadNoteTail));
}

TEST_F(OemDiscoveryTest, AnHpCatalogNeedsATimestampedSignatureAndSaysSoInItsNotes) {
  const std::string path = test::kHpCatalogServerPath;
  server_.script(
      path, test::ScriptedResponse{.body = signed_cabinet("HPClientDriverPackCatalog.xml", kHpCatalogXml, "HP Inc.")});
  const ProviderDiscovery found = discover(hp_pc());
  ASSERT_EQ(found.sources.size(), 1U);
  EXPECT_EQ(found.sources[0].id, "hp-deployment");
  EXPECT_EQ(found.sources[0].name, "HP deployment catalog");
  EXPECT_EQ(found.sources[0].status, "checked") << found.sources[0].message;
  ASSERT_EQ(found.offers.size(), 1U);
  const model::VendorOffer& offer = found.offers[0];
  EXPECT_EQ(offer.trust, "hp-signed-metadata");
  EXPECT_TRUE(offer.can_download);
  // The order of the endings matters: the text about HP's signature comes first, and the download
  // text closes the note.
  EXPECT_TRUE(offer.note.ends_with(std::string(kHpPackNoteTail) + std::string(kPackDownloadNoteTail))) << offer.note;

  // The contents and the signer are the same as before and only the timestamp is absent, so the
  // error can be traced to that alone.
  server_.script(path, test::ScriptedResponse{
                           .body = signed_cabinet("HPClientDriverPackCatalog.xml", kHpCatalogXml, "HP Inc.", false)});
  const ProviderDiscovery unstamped = discover(hp_pc());
  EXPECT_EQ(unstamped.sources[0].status, "error");
  EXPECT_EQ(unstamped.sources[0].message, trust::kRequirementText);
  EXPECT_TRUE(unstamped.offers.empty());
}

TEST_F(OemDiscoveryTest, EveryFailureIsTheSourcesErrorWithoutOffers) {
  struct Case {
    const char* name;
    model::Machine pc;
    std::string cabinet;
    std::string id;
    std::string status;
    std::string message;
  };
  const std::string dell_cabinet = signed_cabinet("DriverPackCatalog.xml", kDellCatalogXml, "Dell Inc.");
  // The maker picks the source before anything else is checked: an unknown maker gets the general
  // ID "oem-deployment", while an ARM PC from Dell is already reported under "dell-deployment".
  // The last cabinet is properly signed by Dell, so its failure comes from the member's name and
  // not from the signature.
  const Case cases[] = {
      {"another maker", machine("Dell", "Latitude 7440"), dell_cabinet, "oem-deployment", "unsupported",
       std::string(kUnsupportedManufacturerText)},
      {"an ARM PC",
       [] {
         auto pc = machine("Dell Inc.", "Latitude 7440");
         pc.architecture = "ARM64";
         return pc;
       }(),
       dell_cabinet, "dell-deployment", "error",
       "This OEM discovery adapter requires a recognized Windows 10/11 x64 client release. Unknown builds and ARM64 "
       "are not guessed."},
      {"a cabinet of another signer", machine("Dell Inc.", "Latitude 7440"),
       signed_cabinet("DriverPackCatalog.xml", kDellCatalogXml, "Someone Else Inc."), "dell-deployment", "error",
       std::string(trust::kRequirementText)},
      {"a cabinet with another member", machine("Dell Inc.", "Latitude 7440"),
       signed_cabinet("Catalog.xml", kDellCatalogXml, "Dell Inc."), "dell-deployment", "error",
       "The OEM cabinet does not contain the expected metadata file"},
  };
  for (const Case& c : cases) {
    server_.script("/catalog/DriverPackCatalog.cab", test::ScriptedResponse{.body = c.cabinet});
    // The server is shared by the cases and keeps its list of requests, so the count before the
    // run is needed to see what this case added.
    const std::size_t asked_before = server_.requests().size();
    const ProviderDiscovery found = discover(c.pc);
    ASSERT_EQ(found.sources.size(), 1U) << c.name;
    EXPECT_EQ(found.sources[0].id, c.id) << c.name;
    EXPECT_EQ(found.sources[0].status, c.status) << c.name;
    EXPECT_EQ(found.sources[0].message, c.message) << c.name;
    EXPECT_TRUE(found.offers.empty()) << c.name;
    // The unsupported maker and the ARM PC are turned away from the machine's data alone, so no
    // request may reach the server. The other two cases fail only after the cabinet has been
    // fetched.
    if (c.status == "unsupported" || c.message.starts_with("This OEM")) {
      EXPECT_EQ(server_.requests().size(), asked_before) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillet::vendors::oem
