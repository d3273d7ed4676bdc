/*
 * Runs verify_publisher over files signed during the run. The file tests build PE or cabinet
 * images, sign them with test key chains, write them under the fixture's folder and compare the
 * answered identity or error text. TrustHarness::SetUp installs a trust store before a test body
 * starts, so a test that needs other trust or revocation data installs its own on the same machine
 * root before it verifies. A successful result also holds the file, so its lifetime matters
 * wherever a path is opened or written again. The last two tests check thumbprint and name
 * matching on plain values, without files.
 */
#include "trust/publisher.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "downloads/cache_files.h"
#include "support/cabinet_fixture.h"
#include "support/http_test_server.h"
#include "trust/trust_harness.h"

namespace quillet::trust {
namespace {

using PublisherTest = TrustHarness;

// Builds the whole expected message around eight hex digits, so failed_text("80096010") contains
// "(0x80096010)". Callers leave out the 0x, and comparing complete texts means that a reworded
// message has to be changed here too.
std::string failed_text(const char* code) {
  return std::string("Publisher verification failed (0x") + code +
         "). A trusted signature and available revocation information are required.";
}

TEST_F(PublisherTest, SignedFileAnswersItsSignerAndStaysHeld) {
  const std::filesystem::path path =
      write("setup.exe", test::sign_pe(test::make_test_pe("driver"), nvidia(), {"sha256", a_minute_ago()}));
  // The exclusive opens below take an open folder and a bare file name, so the folder is opened
  // once and kept for the probes inside and after the block.
  auto folder = downloads::open_cache_directory(path.parent_path(), false);
  ASSERT_TRUE(folder.has_value());
  {
    // The accepted name is in lower case while the certificate says "NVIDIA Corporation", so this
    // also shows that case does not matter. No thumbprint is pinned, and the last argument demands
    // a time stamp.
    auto verified = verify_publisher(path, std::nullopt, {"nvidia corporation"}, true);
    ASSERT_TRUE(verified.has_value()) << verified.error().text;
    const model::PublisherIdentity& identity = verified->identity();
    EXPECT_EQ(identity.subject, "CN=NVIDIA Corporation, O=NVIDIA Corporation, C=US");
    EXPECT_EQ(identity.name, "NVIDIA Corporation");
    EXPECT_EQ(identity.thumbprint, nvidia().certificate.thumbprint());
    EXPECT_TRUE(identity.timestamped);
    EXPECT_EQ(identity.issuer, "CN=Quillet Test Code Signing CA, O=Quillet Test, C=US");
    const std::filesystem::path parent = path.parent_path();
    // One directory is held for each component of the parent path, the root included: /tmp/abc
    // iterates as "/", "tmp" and "abc", which makes three.
    EXPECT_EQ(verified->directories().size(), static_cast<std::size_t>(std::distance(parent.begin(), parent.end())));

    // Readers share the file; a writer is refused until every check lets it go.
    auto again = verify_publisher(path, base::ascii_lower(identity.thumbprint), {}, true);
    // Here the lower-case thumbprint is the whole requirement: the name list is empty and the
    // check still passes. It also passes while the first result is alive, which shows that two
    // checks can hold one file.
    EXPECT_TRUE(again.has_value());
    EXPECT_FALSE(downloads::open_cache_file_exclusive(*folder, "setup.exe", true, false).has_value());
  }
  // Both results were destroyed at the end of the block above. Moving this line inside the block
  // would make it fail, because the file would still be held.
  EXPECT_TRUE(downloads::open_cache_file_exclusive(*folder, "setup.exe", true, false).has_value());
}

// Takes the signature out of the signed image, adds a counter-signature to it and puts the result
// back. A signing_time of nullopt gives a counter-signature that states no time; an image that
// already has a time stamp ends up with two.
std::string with_legacy_time_stamp(std::string_view image, std::optional<std::time_t> signing_time) {
  return test::replace_pe_signature(
      image, test::with_legacy_counter_signature(test::pe_signature(image), {std::nullopt, signing_time}));
}

TEST_F(PublisherTest, ALegacyCounterSignatureIsTheTimestamp) {
  const std::string image = test::sign_pe(test::make_test_pe("tool"), nvidia());
  // The image was signed without a time stamp, so the added counter-signature alone has to satisfy
  // the required time stamp.
  auto verified = verify_publisher(write("legacy.exe", with_legacy_time_stamp(image, a_minute_ago())), std::nullopt,
                                   {"NVIDIA Corporation"}, true);
  ASSERT_TRUE(verified.has_value()) << verified.error().text;
  EXPECT_TRUE(verified->identity().timestamped);
  EXPECT_EQ(verified->identity().thumbprint, nvidia().certificate.thumbprint());

  // A counter-signature that names no time is a broken time stamp, refused even
  // when no timestamp is required.
  auto untimed = verify_publisher(write("untimed.exe", with_legacy_time_stamp(image, std::nullopt)), std::nullopt,
                                  {"NVIDIA Corporation"}, false);
  ASSERT_FALSE(untimed.has_value());
  EXPECT_EQ(untimed.error().text, failed_text("80096005"));
}

// Two time stamps count the same as none: the file is refused when one is required, and otherwise
// accepted but reported as not timestamped. This differs from the untimed counter-signature above,
// which is refused in both modes.
TEST_F(PublisherTest, ARequiredTimestampIsOnlyOneCounterSigner) {
  const std::string image = test::sign_pe(test::make_test_pe("tool"), nvidia(), {"sha256", a_minute_ago()});
  // The image already has one time stamp from its signing. Here that stamp is repeated, while the
  // next file keeps it and adds one of the legacy form.
  const std::filesystem::path twice =
      write("twice.exe", test::replace_pe_signature(image, test::with_repeated_time_stamp(test::pe_signature(image))));
  const std::filesystem::path both = write("both.exe", with_legacy_time_stamp(image, a_minute_ago()));
  const std::filesystem::path unstamped = write("plain.exe", test::sign_pe(test::make_test_pe("tool"), nvidia()));
  for (const auto& path : {twice, both, unstamped}) {
    SCOPED_TRACE(path.filename().string());
    // Both calls use the same file and names and differ in the last argument alone, so the
    // different answers come from the time stamp rule and not from the signature.
    auto required = verify_publisher(path, std::nullopt, {"NVIDIA Corporation"}, true);
    ASSERT_FALSE(required.has_value());
    EXPECT_EQ(required.error().text, kRequirementText);
    auto optional = verify_publisher(path, std::nullopt, {"NVIDIA Corporation"}, false);
    ASSERT_TRUE(optional.has_value());
    EXPECT_FALSE(optional->identity().timestamped);
  }
}

// One row of the refusal table. The file is made by a function and not stored as a path, because
// the table exists before a fixture and its temporary folders do.
struct RefusalCase {
  const char* name;
  std::function<std::filesystem::path(TrustHarness&)> make;
  // Rows that leave this empty expect a reason other than a wrong name; the two name rows fill it
  // and expect the requirement text.
  std::vector<std::string> accepted;
  // Compared with the start of the error, so it may be a whole message or just the fixed part
  // before a varying detail.
  std::string text;
};

class PublisherRefusalTest : public TrustHarness, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PublisherRefusalTest, AnswersThePartText) {
  // The file is made inside the running test, after SetUp has placed the trust store. A time stamp
  // is required throughout, which is why signed_file adds one: without it, the rows could fail for
  // that reason instead of their own.
  auto verified = verify_publisher(GetParam().make(*this), std::nullopt, GetParam().accepted, true);
  ASSERT_FALSE(verified.has_value());
  // substr stops at the end of a shorter error, so an error that is cut off before the expected
  // text ends does not pass as a match.
  EXPECT_EQ(verified.error().text.substr(0, GetParam().text.size()), GetParam().text);
}

// A free function, so that the table's lambdas can call it; a_minute_ago() and nvidia() are
// protected in the fixture and out of reach here. That is why the time is written out and why
// vendor() below supplies a signer.
std::filesystem::path signed_file(TrustHarness& harness, const test::Signer& signer, const char* name = "file.exe") {
  return harness.write(name, test::sign_pe(test::make_test_pe("body"), signer, {"sha256", std::time(nullptr) - 60}));
}

// Made on first use and then shared by the rows, so the key and certificate are created once for
// the whole run.
const test::Signer& vendor() {
  static const test::Signer signer = test::TestPki::shared().publisher({"Contoso Drivers", "Contoso"});
  return signer;
}

const std::vector<RefusalCase> kRefusals{
    {"Relative",
     [](TrustHarness&) { return std::filesystem::path("folder/file.exe"); },
     {},
     std::string(kNotAbsoluteText)},
    {"Unsigned",
     [](TrustHarness& h) {
       // Signs first and then overwrites the same path with the bare image, so the file that is
       // checked carries no signature at all.
       const auto path = signed_file(h, vendor());
       test::write_file(path, test::make_test_pe("body"));
       return path;
     },
     {},
     failed_text("800B0100")},
    {"TamperedByte",
     [](TrustHarness& h) {
       // The change comes after signing, so the signature is still there but the file's digest no
       // longer agrees with it. Changing the image before signing would give a valid file.
       const auto path = signed_file(h, vendor());
       std::string bytes = test::read_file(path);
       bytes[0x203] ^= 0x20;
       test::write_file(path, bytes);
       return path;
     },
     {},
     failed_text("80096010")},
    {"UntrustedRoot",
     [](TrustHarness& h) { return signed_file(h, test::TestPki::shared().untrusted_publisher("Contoso Drivers")); },
     {},
     failed_text("800B0109")},
    {"WrongPublisher",
     [](TrustHarness& h) { return signed_file(h, vendor()); },
     {"NVIDIA Corporation"},
     std::string(kRequirementText)},
    {"NameWithTrailingBlank",
     [](TrustHarness& h) { return signed_file(h, vendor()); },
     {"Contoso Drivers "},
     std::string(kRequirementText)},
    {"Missing",
     [](TrustHarness& h) { return signed_file(h, vendor()).parent_path() / "missing.exe"; },
     {},
     std::string(kCannotLockFilePrefix)},
    {"Directory",
     [](TrustHarness& h) { return signed_file(h, vendor()).parent_path(); },
     {},
     std::string(kNotRegularFileText)},
    {"FileIsLink",
     [](TrustHarness& h) {
       // The target is properly signed, so the link itself is the one thing that can cause the
       // refusal. Following the link and checking its target would wrongly pass.
       const auto target = signed_file(h, vendor());
       const auto link = target.parent_path() / "link.exe";
       std::filesystem::create_symlink(target, link);
       return link;
     },
     {},
     std::string(kNotRegularFileText)},
    {"FolderIsLink",
     [](TrustHarness& h) {
       // The signed file moves into "real" and is then named through "via". Its last component is
       // an ordinary file, so the refusal has to come from looking at the folders on the way, and
       // it has a text of its own.
       const auto signed_path = signed_file(h, vendor());
       const auto real = signed_path.parent_path() / "real";
       std::filesystem::create_directory(real);
       std::filesystem::rename(signed_path, real / signed_path.filename());
       std::filesystem::create_directory_symlink(real, signed_path.parent_path() / "via");
       return signed_path.parent_path() / "via" / signed_path.filename();
     },
     {},
     std::string(kLinkedPathText)},
};

// The row names become part of the test names, where GoogleTest takes no blanks or punctuation.
// The names in the other case tables are just printed and may be whole phrases.
INSTANTIATE_TEST_SUITE_P(Refusals, PublisherRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherTest, RevokedSignerFailsWithTheSystemCode) {
  const test::Signer revoked = test::TestPki::shared().publisher({"Revoked Drivers", "Revoked"});
  const std::filesystem::path path = signed_file(*this, revoked);
  // Repeats SetUp's installation on the same machine root, this time listing the signer's
  // certificate as revoked. The signer belongs to this test alone, and the machine folder is new
  // for each test, so the revocation does not reach other tests.
  test::install_trust_store(machine_.path(), test::TestPki::shared(), {&revoked.certificate});
  auto verified = verify_publisher(path, std::nullopt, {"Revoked Drivers"}, true);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text, failed_text("800B010C"));
}

// With no list placed on the machine, a real chain's revocation status comes
// from the addresses its certificates name: a cabinet and a PE file pass while
// those can be reached, and fail closed once they cannot and nothing is cached.
TEST_F(PublisherTest, RevocationListsComeFromWhereTheCertificatesNameThem) {
  // Kept in an optional so that it can be stopped halfway through the test. It has to run before
  // the key chain is made, because its addresses are written into the certificates.
  std::optional<test::HttpTestServer> server(std::in_place);
  const test::DistributingPki pki =
      test::DistributingPki::make(server->url("/root.crl"), server->url("/intermediate.crl"));
  // Both lists are valid and revoke nobody. Each of the two authorities has its own list, at the
  // address given to the chain above.
  server->serve("/root.crl", test::make_revocation_list(pki.pki.root, {}));
  server->serve("/intermediate.crl", test::make_revocation_list(pki.pki.intermediate, {}));
  // Replaces the shared test authority's store with this chain's; the final false keeps revocation
  // lists off the machine, so that they have to be fetched.
  test::install_trust_store(machine_.path(), pki.pki, {}, false);
  // Hides the vendor() function above: this signer comes from the chain whose certificates name
  // the local server.
  const test::Signer vendor = pki.publisher("Distributed Vendor");
  const test::SigningOptions stamped{"sha256", a_minute_ago(), pki.time_stamp_signer()};
  const std::string cabinet = test::sign_pe(test::make_cabinet({{"Catalog.xml", "<Catalog/>"}}, true), vendor, stamped);
  const std::vector<std::filesystem::path> files{
      write("catalog.cab", cabinet), write("setup.exe", test::sign_pe(test::make_test_pe("driver"), vendor, stamped))};
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto verified = verify_publisher(path, std::nullopt, {"Distributed Vendor"}, true);
    ASSERT_TRUE(verified.has_value()) << verified.error().text;
    EXPECT_TRUE(verified->identity().timestamped);
  }
  // Stopping the server is not enough, since the first loop may have left fetched lists in the
  // cache folder. Both have to go before the second loop can show the offline answer.
  server.reset();
  std::filesystem::remove_all(machine_.path() / platform::kRevocationCacheFolder);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto offline = verify_publisher(path, std::nullopt, {"Distributed Vendor"}, true);
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error().text, failed_text("80092013"));
  }
  // A changed byte is found before any list is asked for, offline as well.
  std::string changed = cabinet;
  // The size field covers the cabinet without the signature that follows it, so size - 1 is the
  // last byte of the cabinet itself: for a size of 100, byte 99. Flipping the last byte of the
  // whole file would touch the signature area instead.
  changed[test::get_le32(cabinet, test::kCabSizeOffset) - 1] ^= 0x01;
  auto refused = verify_publisher(write("changed.cab", changed), std::nullopt, {"Distributed Vendor"}, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, failed_text("80096010"));
}

// A signed cabinet: osslsigncode writes the signature after the cabinet and
// names it in the 20-byte per-cabinet reserve it adds.
class SignedCabinetTest : public TrustHarness {
 protected:
  // Signed once and shared by the tests as constant text; a test that needs a variant copies it
  // first. The member text is padded with 4,000 characters.
  static const std::string& signed_cabinet() {
    static const std::string cabinet = test::sign_pe(
        test::make_cabinet(
            {{"DriverPackCatalog.xml", "<DriverPackManifest>" + std::string(4'000, 'x') + "</DriverPackManifest>"}},
            true),
        dell(), {"sha256", std::time(nullptr) - 60});
    return cabinet;
  }
  static const test::Signer& dell() {
    static const test::Signer signer = test::TestPki::shared().publisher({"Dell Inc.", "Dell Inc."});
    return signer;
  }
};

TEST_F(SignedCabinetTest, TheSignatureAfterTheCabinetNamesItsSigner) {
  const std::filesystem::path path = write("catalog.cab", signed_cabinet());
  // One matching entry is enough: the first name is not the signer's, and the second differs from
  // it just in case.
  auto verified = verify_publisher(path, std::nullopt, {"Dell Technologies Inc.", "dell inc."}, true);
  ASSERT_TRUE(verified.has_value()) << verified.error().text;
  EXPECT_EQ(verified->identity().name, "Dell Inc.");
  EXPECT_EQ(verified->identity().thumbprint, dell().certificate.thumbprint());
  EXPECT_TRUE(verified->identity().timestamped);

  // The signature is still good and no time stamp is asked for, so the name alone causes this
  // refusal.
  auto other = verify_publisher(path, std::nullopt, {"HP Inc."}, false);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text, kRequirementText);
}

TEST_F(SignedCabinetTest, AChangedOrUnsignedCabinetFailsWithTheReason) {
  const std::string& cabinet = signed_cabinet();
  const std::uint32_t cabinet_bytes = test::get_le32(cabinet, test::kCabSizeOffset);
  struct Case {
    const char* name;
    // Called when the loop reaches the row, so each variant starts from an unchanged copy of the
    // cabinet.
    std::function<std::string()> bytes;
    const char* code;
  };
  const Case cases[] = {
      {"a member byte changed",
       [&] {
         std::string changed = cabinet;
         changed[cabinet_bytes - 1] ^= 0x01;
         return changed;
       },
       "80096010"},
      {"the set number changed",
       [&] {
         std::string changed = cabinet;
         // Offset 32 is the set identifier in the cabinet header. It is not part of a member's
         // data, so this row shows that the digest covers header fields as well.
         changed[32] ^= 0x01;
         return changed;
       },
       "80096010"},
      {"bytes after the signature", [&] { return cabinet + "extra"; }, "80096011"},
      {"the reserve names a shorter signature",
       [&] {
         std::string changed = cabinet;
         // The header takes 36 bytes and the reserve sizes 4, so the 20-byte reserve starts at 40
         // and the signature length lies at 48. One less than the true length leaves a byte at the
         // end that no field accounts for.
         test::put_le32(changed, 48, test::get_le32(cabinet, 48) - 1);
         return changed;
       },
       "80096011"},
      {"no signature",
       [] {
         return test::make_cabinet({{"DriverPackCatalog.xml", "<a/>"}}, false);
       },
       "800B0100"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = write("changed.cab", c.bytes());
    auto verified = verify_publisher(path, std::nullopt, {"Dell Inc."}, false);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error().text, failed_text(c.code)) << c.name;
  }
}

// Cabinet signing writes its indirect data as either data type, with the same
// digest; both forms are made here with one test key, and any other type is no
// cabinet's.
TEST_F(SignedCabinetTest, BothIndirectDataFormsAreAuthenticatedAndNoOther) {
  const std::string& cabinet = signed_cabinet();
  const std::uint32_t cabinet_bytes = test::get_le32(cabinet, test::kCabSizeOffset);
  const std::time_t stamp = std::time(nullptr) - 60;
  const std::string link = test::obsolete_file_link();
  // A context tag 0x80 and the length 0x15, which is 21, the number of characters in the address
  // after it: 8 for the scheme, 12 for the host and 1 for the slash. A longer address needs a new
  // length byte.
  const std::string url_link = "\x80\x15https://example.test/";
  struct Case {
    const char* name;
    std::string type;
    // The encoded value that goes with the type. The type and the value are judged together: the
    // link type is accepted with a file or an address and refused with an empty value.
    std::string value;
    bool tampered;
    const char* code;  // none: authenticated
  };
  // The row with "\x05\x00" passes a length of 2 because the second byte is zero and a plain C
  // string would end before it. Those bytes are an encoded NULL, so a value is present but is not
  // a link.
  const Case cases[] = {
      {"the cabinet type", std::string(test::kCabinetDataOid), link, false, nullptr},
      {"the link type with a file", std::string(test::kLinkDataOid), link, false, nullptr},
      {"the link type with an address", std::string(test::kLinkDataOid), url_link, false, nullptr},
      {"the cabinet type over a changed byte", std::string(test::kCabinetDataOid), link, true, "80096010"},
      {"the link type over a changed byte", std::string(test::kLinkDataOid), link, true, "80096010"},
      {"the link type without its link", std::string(test::kLinkDataOid), "", false, "80096011"},
      {"the link type with no link in it", std::string(test::kLinkDataOid), std::string("\x05\x00", 2), false,
       "80096011"},
      {"the image type", "1.3.6.1.4.1.311.2.1.15", link, false, "80096011"},
      {"the raw file type", "1.3.6.1.4.1.311.2.1.18", link, false, "80096011"},
  };
  for (const Case& c : cases) {
    std::string bytes = test::resign_cabinet(cabinet, c.type, c.value, dell(), stamp);
    // Flipped after the new signature was made, so the type is acceptable and the digest is what
    // fails. The codes keep the two apart: 80096010 for changed bytes, 80096011 for a form that is
    // not accepted.
    if (c.tampered) bytes[cabinet_bytes - 1] ^= 0x01;
    const std::filesystem::path path = write("resigned.cab", bytes);
    // The result goes away at the end of each round, which ends its hold before the next round
    // writes the same file name.
    auto verified = verify_publisher(path, std::nullopt, {"Dell Inc."}, true);
    if (c.code == nullptr) {
      ASSERT_TRUE(verified.has_value()) << c.name << ": " << verified.error().text;
      EXPECT_EQ(verified->identity().name, "Dell Inc.") << c.name;
      EXPECT_TRUE(verified->identity().timestamped) << c.name;
    } else {
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_EQ(verified.error().text, failed_text(c.code)) << c.name;
    }
  }
}

// The maker's subject, name and issuer with a thumbprint other than the pinned one, as a renewed
// certificate would have.
model::PublisherIdentity maker_renewal() {
  return {std::string(kMakerSubject), std::string(kMakerSignerName), "0123456789ABCDEF0123456789ABCDEF01234567", true,
          std::string(kMakerIssuer)};
}

// Two ways lead to true: the required thumbprint equals the identity's own, or it is the maker's
// pinned one and the subject, name and issuer all fit. A thumbprint that is short or empty does
// not count even when both sides are equal.
TEST(OwnPublisherTest, PinsWholeThumbprintsAndWholeNames) {
  struct Case {
    const char* name;
    model::PublisherIdentity identity;
    std::string required;
    bool own;
  };
  // Copies the renewal and edits one field. The rows with an altered name, subject or issuer
  // therefore differ from the accepted renewal in that field alone, which shows that it is
  // checked.
  auto changed = [](auto change) {
    model::PublisherIdentity identity = maker_renewal();
    change(identity);
    return identity;
  };
  const std::string pinned(kMakerThumbprint);
  const std::vector<Case> cases{
      {"same thumbprint in lower case", maker_renewal(), "0123456789abcdef0123456789abcdef01234567", true},
      {"renewal from the same authority", maker_renewal(), base::ascii_lower(pinned), true},
      {"renewal without the pin", maker_renewal(), "1111111111111111111111111111111111111111", false},
      {"display name differs in case", changed([](auto& i) { i.name = base::ascii_lower(i.name); }), pinned, false},
      {"subject without the comma after the name",
       changed([](auto& i) { i.subject = "CN=" + std::string(kMakerSignerName) + " O=Velmora Software Ltd"; }), pinned,
       false},
      {"subject that only begins with the maker's name",
       changed([](auto& i) { i.subject = "CN=" + std::string(kMakerSignerName) + ", O=Someone Else, C=GB"; }), pinned,
       false},
      {"issuer without the pinned organisation", changed([](auto& i) { i.issuer = "CN=Other CA, O=Other, C=US"; }),
       pinned, false},
      {"issuer holding the pinned names inside another name",
       changed([](auto& i) { i.issuer = "CN=Evil CA, OU=\"" + std::string(kMakerIssuer) + "\", C=US"; }), pinned,
       false},
      {"short thumbprint equal to a short identity thumbprint", changed([](auto& i) { i.thumbprint = "ABC"; }), "abc",
       false},
      {"pin with a character missing", maker_renewal(), pinned.substr(1), false},
      {"empty pin", changed([](auto& i) { i.thumbprint.clear(); }), "", false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(is_own_publisher(each.identity, each.required), each.own) << each.name;
  }
}

// Names are compared whole and without trimming. A trailing blank or a shortened name does not
// match, and an empty list accepts nobody.
TEST(NameListTest, FoldsOnlyAsciiLetters) {
  const std::vector<std::string> accepted{"NVIDIA Corporation", "Microsoft Windows Hardware Compatibility Publisher"};
  EXPECT_TRUE(name_in_list_ignore_case(accepted, "nvidia CORPORATION"));
  EXPECT_TRUE(name_in_list_ignore_case(accepted, "MICROSOFT WINDOWS HARDWARE COMPATIBILITY PUBLISHER"));
  EXPECT_FALSE(name_in_list_ignore_case(accepted, "NVIDIA Corporation "));
  EXPECT_FALSE(name_in_list_ignore_case(accepted, "NVIDIA"));
  EXPECT_FALSE(name_in_list_ignore_case({}, "NVIDIA Corporation"));
}

}  // namespace
}  // namespace quillet::trust
