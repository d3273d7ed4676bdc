/*
 * Covers the updater from its parsers up to the complete flow. The first tests read key, signature
 * and release description files and compare versions as plain values. The AppUpdaterTest fixture
 * then scripts a local HTTPS server, publishes a release signed with a key made for the test, and
 * drives check, download and install against a temporary staging folder. A check yields an offer
 * with an id, and the later steps need that id. The self-upgrade is replaced by a recorder, so the
 * tests can see exactly which bytes were handed over, and that nothing was when a step is refused.
 */
#include "updater/app_updater.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/https_test_server.h"
#include "support/result_text.h"
#include "support/temp_folder.h"
#include "support/test_network_policy.h"
#include "updater/release_description.h"
#include "updater/release_signature.h"
#include "updater/release_signer.h"

namespace quillet::updater {
namespace {

// Signed, served and compared as bytes; the recorder that receives it does not run it.
const std::string kPackage = "MZ signed build of the next Quillet Driver " + std::string(200'000, 'q');

// Pastes its arguments into the JSON without escaping, so they must not contain quotes or
// backslashes. The Linux entry comes first with useless values, so a reader that takes the first
// platform fails the tests.
std::string description_of(std::string_view version, std::string_view url, std::string_view signature) {
  return R"({"version":")" + std::string(version) + R"(","notes":"Fixes.","pub_date":"2026-12-01T10:00:00Z",)" +
         R"("platforms":{"linux-x86_64":{"url":"https://x.example/a","signature":"x"},"windows-x86_64":{"url":")" +
         std::string(url) + R"(","signature":")" + std::string(signature) + R"("}}})";
}

TEST(ReleaseSignature, VerifiesBothSignedFormsAndRefusesAChangedPackageOrComment) {
  const test::ReleaseSigner signer;
  const PublicKey key = read_public_key(signer.key_file()).value();
  // The loop value picks the form that is signed, and the reader has to recognise it from the
  // signature file alone.
  for (const bool prehashed : {true, false}) {
    const ReleaseSignature signature = read_release_signature(signer.sign(kPackage, prehashed)).value();
    EXPECT_EQ(signature.form, prehashed ? SignedForm::prehashed : SignedForm::whole_message);
    EXPECT_TRUE(verify_package(key, signature, kPackage).has_value()) << prehashed;
    std::string changed = kPackage;
    // Flips one bit in the middle and keeps the length, so a size check cannot notice it.
    changed[kPackage.size() / 2] ^= 1;
    EXPECT_EQ(test::error_of(verify_package(key, signature, changed)), kSignatureMismatchText) << prehashed;
    ReleaseSignature other_comment = signature;
    // The package signature still fits here. What fails is the second signature, which covers the
    // first one together with the comment.
    other_comment.trusted_comment += "x";
    EXPECT_EQ(test::error_of(verify_package(key, other_comment, kPackage)), kSignatureMismatchText) << prehashed;
  }
  // Another key, whether its identity differs or only its key bytes.
  const test::ReleaseSigner stranger;
  const ReleaseSignature foreign = read_release_signature(stranger.sign(kPackage)).value();
  EXPECT_EQ(test::error_of(verify_package(key, foreign, kPackage)), kOtherKeyText);
  ReleaseSignature forged = foreign;
  // With the id copied from the right key, the signature gets past the id comparison and fails on
  // the key itself. The id helps to name the error and proves nothing.
  forged.key_id = key.key_id;
  EXPECT_EQ(test::error_of(verify_package(key, forged, kPackage)), kSignatureMismatchText);
}

// Fields are separated by tabs and may come in any order, and unknown ones such as "hashed" are
// skipped. Exactly one version and one file are needed, neither may be missing, and the file must
// be a bare name without folders.
TEST(ReleaseSignature, ReadsTheVersionAndFileThatTheTrustedCommentNames) {
  struct Case {
    std::string comment;
    std::string version;  // empty: refused
    std::string file;
  };
  const std::vector<Case> cases{
      {"version:2.1.0\tfile:setup.exe", "2.1.0", "setup.exe"},
      {"timestamp:1700000000\tfile:Quillet_2.1.0_x64-setup.exe\tversion:v2.1.0-rc.1\thashed", "v2.1.0-rc.1",
       "Quillet_2.1.0_x64-setup.exe"},
      {"timestamp:1700000000\tfile:setup.exe", "", ""},
      {"version:2.1.0", "", ""},
      {"version:2.1.0\tversion:2.1.0\tfile:setup.exe", "", ""},
      {"version:2.1.0\tfile:setup.exe\tfile:other.exe", "", ""},
      {"version:\tfile:setup.exe", "", ""},
      {"version:2.1.0\tfile:../setup.exe", "", ""},
      {"version:2.1.0\tfile:dir\\setup.exe", "", ""},
      {"version 2.1.0 file setup.exe", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const auto read = read_signed_release(c.comment);
    // An empty expected version marks a refused comment, whatever the reason: a missing, repeated
    // or empty field all give the same text.
    if (c.version.empty()) {
      EXPECT_EQ(test::error_of(read), kUnboundSignatureText) << c.comment;
    } else {
      ASSERT_TRUE(read.has_value()) << c.comment;
      EXPECT_EQ(read->version, c.version);
      EXPECT_EQ(read->file, c.file);
    }
  }
}

TEST(ReleaseSignature, ReadsOnlyWellFormedKeyAndSignatureFiles) {
  const test::ReleaseSigner signer;
  const std::string key_file = base::decode_base64(signer.key_file()).value();
  // Cuts out the second line without its line feed. After the first feed there are size - position
  // - 1 characters, and one more is dropped for the last feed: in "a\nbcd\n" the size is 6 and the
  // position 1, which leaves 3, "bcd".
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, key_file.size() - key_file.find('\n') - 2);
  const std::string raw_key = base::decode_base64(key_line).value();
  // Covers empty text, broken base64, a missing key line, a wrong first line, an extra line, a key
  // one byte short, unknown algorithm letters and text over the size limit. All give the same
  // error.
  const std::vector<std::string> bad_keys{
      "",
      "not base64!",
      base::encode_base64("untrusted comment: x\n"),
      base::encode_base64("comment: x\n" + key_line + "\n"),
      base::encode_base64("untrusted comment: x\n" + key_line + "\nextra\n"),
      base::encode_base64("untrusted comment: x\n" + base::encode_base64(raw_key.substr(1)) + "\n"),
      base::encode_base64("untrusted comment: x\n" + base::encode_base64("XX" + raw_key.substr(2)) + "\n"),
      std::string(kMaxSignatureTextBytes + 4, 'A'),
  };
  for (const std::string& bad : bad_keys) EXPECT_EQ(test::error_of(read_public_key(bad)), kInvalidPublicKeyText) << bad;
  // Carriage returns and a missing last line feed are still the same file.
  std::string crlf = key_file;
  // The position found in key_file also holds in the copy, since nothing was changed before it.
  // The return goes in front of the first line feed, and pop_back then removes the last one.
  crlf.insert(key_file.find('\n'), "\r");
  crlf.pop_back();
  EXPECT_TRUE(read_public_key(base::encode_base64(crlf)).has_value());

  const std::string sig_file = base::decode_base64(signer.sign(kPackage)).value();
  std::vector<std::string> lines;
  // Relies on the file ending with a line feed, as sign() writes it. Without that, find would
  // answer npos, at would wrap to 0 and the loop would not end.
  for (std::size_t at = 0; at < sig_file.size();) {
    const std::size_t end = sig_file.find('\n', at);
    lines.push_back(sig_file.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  // Puts a line feed after each part, so an empty fifth part adds a blank line at the end, which
  // is refused as well.
  auto file_of = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return base::encode_base64(text);
  };
  const std::string raw_signature = base::decode_base64(lines[1]).value();
  // A good signature line decodes to 74 bytes, 2 + 8 + 64, so 73 is one short; in the same way 63
  // is one short for the last line. The 0xff byte is not valid UTF-8.
  const std::vector<std::vector<std::string>> bad_signatures{
      {lines[0], lines[1], lines[2]},
      {lines[0], lines[1], lines[2], lines[3], ""},
      {"comment", lines[1], lines[2], lines[3]},
      {lines[0], lines[1], "comment: x", lines[3]},
      {lines[0], base::encode_base64("Ex" + raw_signature.substr(2)), lines[2], lines[3]},
      {lines[0], base::encode_base64(raw_signature.substr(0, 73)), lines[2], lines[3]},
      {lines[0], lines[1], lines[2], base::encode_base64(std::string(63, 'x'))},
      {lines[0], lines[1], "trusted comment: \xff", lines[3]},
      {lines[0], "@@@@", lines[2], lines[3]},
  };
  for (const auto& bad : bad_signatures) {
    // Printing bad[1] and bad[2] needs at least three parts in each row; the shortest row has
    // exactly three.
    EXPECT_EQ(test::error_of(read_release_signature(file_of(bad))), kInvalidSignatureText) << bad[1] << bad[2];
  }
  EXPECT_EQ(test::error_of(read_release_signature("%%%")), kInvalidSignatureText);
}

TEST(ReleaseDescription, ReadsTheWindowsPackageAndSkipsOtherPlatformsAndKeys) {
  // substr(1) drops the opening brace of the normal description so that an unknown key can be put
  // in front. Its value nests an array and an object, which the reader has to skip completely.
  const auto read = read_release_description(
      R"({"extra":[1,{"a":null}],)" + description_of("v2.1.0-beta.2+build.7", "https://a.example/p", "c2ln").substr(1));
  ASSERT_TRUE(read.has_value()) << test::error_of(read);
  // The leading v and the build part after the plus are gone; the pre-release part stays because
  // it affects the order.
  EXPECT_EQ(read->version.text(), "2.1.0-beta.2");
  EXPECT_EQ(read->notes, "Fixes.");
  EXPECT_EQ(read->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(read->url, "https://a.example/p");
  EXPECT_EQ(read->signature, "c2ln");
  // Optional texts may be missing; text that is not UTF-8 is mended where it enters.
  const auto minimal = read_release_description(
      "{\"version\":\"2.0.5\",\"notes\":\"caf\\u00e9\",\"platforms\":{\"windows-x86_64\":{\"url\":\"u\","
      "\"signature\":\"s\"}}}");
  ASSERT_TRUE(minimal.has_value()) << test::error_of(minimal);
  EXPECT_EQ(minimal->notes, "caf\xc3\xa9");
  // A missing date reads as empty text and is not an error.
  EXPECT_EQ(minimal->pub_date, "");
}

// The error depends on what is wrong: broken JSON, a repeated key, a wrong type or an overlong
// field counts as malformed. A missing or incomplete version and a missing Windows entry have
// texts of their own.
TEST(ReleaseDescription, RefusesMalformedOrIncompleteDescriptions) {
  struct Case {
    std::string text;
    std::string_view error_start;
  };
  const std::string ok_platforms = R"("platforms":{"windows-x86_64":{"url":"u","signature":"s"}})";
  // The number 2 as a version is malformed, while the text "2.0" is well formed but no version. In
  // the last row the notes alone reach the size limit, so the braces and keys around them take the
  // text over it.
  const std::vector<Case> cases{
      {"", kInvalidDescriptionPrefix},
      {"[]", kInvalidDescriptionPrefix},
      {R"({"version":"2.0.5",)" + ok_platforms + "} x", kInvalidDescriptionPrefix},
      {R"({"version":"2.0.5","version":"2.0.6",)" + ok_platforms + "}", kInvalidDescriptionPrefix},
      {R"({"version":2,)" + ok_platforms + "}", kInvalidDescriptionPrefix},
      {R"({"version":")" + std::string(kMaxVersionBytes + 1, '1') + "\"," + ok_platforms + "}",
       kInvalidDescriptionPrefix},
      {R"({"version":"2.0.5","platforms":{"windows-x86_64":{"url":")" + std::string(kMaxAddressBytes + 1, 'u') +
           R"(","signature":"s"}}})",
       kInvalidDescriptionPrefix},
      {R"({"version":"2.0.5","platforms":{"windows-x86_64":{"url":"u","signature":"s"},"windows-x86_64":{}}})",
       kInvalidDescriptionPrefix},
      {"{" + ok_platforms + "}", kInvalidVersionText},
      {R"({"version":"2.0",)" + ok_platforms + "}", kInvalidVersionText},
      {R"({"version":"2.0.5"})", kMissingPlatformText},
      {R"({"version":"2.0.5","platforms":{"windows-aarch64":{"url":"u","signature":"s"}}})", kMissingPlatformText},
      {R"({"version":"2.0.5","platforms":{"windows-x86_64":{"url":"u"}}})", kMissingPlatformText},
      {R"({"version":"2.0.5","notes":")" + std::string(kMaxDescriptionBytes, 'n') + "\"," + ok_platforms + "}",
       kDescriptionTooLargeText},
  };
  for (const Case& c : cases) {
    // Some rows are very long, so a failure prints just their first 120 characters.
    EXPECT_TRUE(test::error_of(read_release_description(c.text)).starts_with(c.error_start)) << c.text.substr(0, 120);
  }
}

TEST(ReleaseDescription, ParsesAndOrdersSemanticVersions) {
  // Three numbers are needed, without leading zeros, and the parts after a minus or plus must not
  // be empty. The last entry has twenty digits and does not fit into 64 bits, so it must be
  // refused instead of wrapping to a small number.
  for (std::string_view bad : {"", "2", "2.0", "2.0.0.0", "02.0.0", "2.0.x", "2.0.0-", "2.0.0-a..b", "2.0.0-01",
                               "2.0.0+", "2.0.0-a_b", " 2.0.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
  // Each version ranks below the next.
  const std::vector<std::string_view> ascending{"1.9.9",        "2.0.0-alpha",   "2.0.0-alpha.1", "2.0.0-alpha.beta",
                                                "2.0.0-beta.2", "2.0.0-beta.11", "2.0.0-rc.1",    "2.0.0",
                                                "2.0.4",        "2.0.10",        "2.1.0",         "10.0.0"};
  // Each neighbouring pair is compared both ways, so an order that holds in one direction only is
  // noticed. Numbers compare as numbers, so beta.2 is below beta.11 and 2.0.4 below 2.0.10, and a
  // pre-release ranks below its release.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compare_versions(*parse_version(ascending[i]), *parse_version(ascending[i + 1])) < 0) << ascending[i];
    EXPECT_TRUE(compare_versions(*parse_version(ascending[i + 1]), *parse_version(ascending[i])) > 0) << ascending[i];
  }
  // A leading v and a build part change nothing in the order, so these two count as the same
  // version.
  EXPECT_TRUE(compare_versions(*parse_version("v2.0.4+abc"), *parse_version("2.0.4")) == 0);
}

class FixedUuids final : public base::UuidSource {
 public:
  // The base number keeps the last group at twelve digits, so the first value ends in
  // 100000000001. The counter goes up before use, and one source does not repeat a value.
  Result<std::string> next_v4() override { return "00000000-0000-4000-8000-" + std::to_string(100'000'000'000 + ++n_); }

 private:
  int n_ = 0;
};

// Asked in this order: the own server first, the mirror after it fails.
constexpr std::string_view kOwnEndpoint = "https://download.velmora.com/quillet-driver/latest.json";
constexpr std::string_view kMirrorEndpoint =
    "https://github.com/velmora/quillet-driver/releases/latest/download/latest.json";
constexpr std::string_view kPackageUrl = "https://download.velmora.com/quillet-driver/2.1.0/setup.exe";
// The path part of kPackageUrl, under which the server's answer is scripted. The two have to be
// changed together.
const std::string kPackagePath = "/quillet-driver/2.1.0/setup.exe";

// Holds the server, network policy, staging folder, ids and key that the updaters of one test
// share. A test may make several updaters; they all work in the same staging folder.
class AppUpdaterTest : public ::testing::Test {
 protected:
  // An empty key_file means the fixture's own key, so tests pass one just to get it refused. The
  // running version is fixed at 2.0.4, which decides what counts as newer. Tests that stop at the
  // check pass an empty self-upgrade.
  AppUpdater updater(SelfUpgrade self_upgrade, std::string key_file = {}) {
    return AppUpdater({.endpoints = {std::string(kOwnEndpoint), std::string(kMirrorEndpoint)},
                       .pubkey = key_file.empty() ? signer_.key_file() : key_file,
                       .current_version = "2.0.4"},
                      network_, staging_.path() / "updates", uuids_, std::move(self_upgrade));
  }
  // The package address is the same for every version, so a description for 9.9.9 still points to
  // the 2.1.0 file. The default path is that of the first endpoint.
  void publish(std::string_view version, const std::string& signature,
               const std::string& path = "/quillet-driver/latest.json") {
    server_.script(path, test::ScriptedResponse{.content_type = "application/json",
                                                .body = description_of(version, kPackageUrl, signature)});
  }
  // The page's events, and the package the self-upgrade received.
  SelfUpgrade recording_upgrade() {
    // Reads the file during the call, so the record shows what was on disk at the moment of the
    // hand-over. It captures the fixture and must not outlive it.
    return [this](const VerifiedPackage& package) -> Result<void> {
      std::ifstream file(package.path, std::ios::binary);
      handed_.push_back(package.version + ":" + std::string(std::istreambuf_iterator<char>(file), {}));
      return {};
    };
  }
  // Progress is added up and written out with the finish, which ties the number of chunks reported
  // to the size of the package. An unknown length is recorded as 0.
  DownloadEvents recording_events() {
    return [this](const DownloadEvent& event) {
      if (event.kind == DownloadEvent::Kind::started)
        events_.push_back("started " + std::to_string(event.content_length.value_or(0)));
      if (event.kind == DownloadEvent::Kind::progress) received_ += event.chunk_length;
      if (event.kind == DownloadEvent::Kind::finished) events_.push_back("finished " + std::to_string(received_));
    };
  }
  // The folder may not exist before a download, and that counts as empty. The lock file is left
  // out because it may stay behind without being part of a package.
  std::vector<std::string> staged() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(staging_.path() / "updates")) return names;
    for (const auto& entry : std::filesystem::directory_iterator(staging_.path() / "updates")) {
      if (entry.path().filename() != ".update-download.lock") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // server_ has to stay above network_, which is built from it: members are built from top to
  // bottom and destroyed in reverse.
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
  test::TempFolder staging_{"quillet-updater-"};
  FixedUuids uuids_;
  test::ReleaseSigner signer_;
  std::vector<std::string> handed_;
  std::vector<std::string> events_;
  std::uint64_t received_ = 0;
};

TEST_F(AppUpdaterTest, OffersANewerSignedReleaseAndHandsItsVerifiedPackageToTheSelfUpgrade) {
  publish("2.1.0", signer_.sign(kPackage));
  server_.script(kPackagePath, test::ScriptedResponse{.body = kPackage});
  AppUpdater app = updater(recording_upgrade());
  const auto offer = app.check(kDefaultCheckTimeout);
  ASSERT_TRUE(offer.has_value()) << test::error_of(offer);
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "2.1.0");
  EXPECT_EQ((*offer)->current_version, "2.0.4");
  EXPECT_EQ((*offer)->notes, "Fixes.");
  EXPECT_EQ((*offer)->date, "2026-12-01T10:00:00Z");

  // The id from the check ties this call to the offer that was just shown.
  const auto installed = app.download_and_install((*offer)->rid, kDefaultDownloadTimeout, recording_events());
  ASSERT_TRUE(installed.has_value()) << test::error_of(installed);
  EXPECT_EQ(handed_, std::vector<std::string>{"2.1.0:" + kPackage});
  EXPECT_EQ(events_, (std::vector<std::string>{"started " + std::to_string(kPackage.size()),
                                               "finished " + std::to_string(kPackage.size())}));
  // The partial file is gone and the package stays under its version's name after the hand-over.
  EXPECT_EQ(staged(), std::vector<std::string>{"update-2.1.0.package"});
  const std::vector<test::LoggedRequest> requests = server_.requests();
  // One request for the description and one for the package: the second endpoint is not asked when
  // the first one answers.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, "download.velmora.com");
  EXPECT_EQ(requests[1].path, kPackagePath);
}

TEST_F(AppUpdaterTest, AnswersNothingWhenThisVersionIsTheNewestAndAsksTheSecondEndpointWhenTheFirstFails) {
  server_.script("/quillet-driver/latest.json", test::ScriptedResponse{.status = 503});
  // The same version, an older one and a pre-release of the running one: none is newer. The check
  // then succeeds with an empty offer, which is different from an error.
  for (std::string_view version : {"2.0.4", "2.0.3", "2.0.4-rc.1"}) {
    publish(version, signer_.sign(kPackage), "/velmora/quillet-driver/releases/latest/download/latest.json");
    const auto offer = updater({}).check(kDefaultCheckTimeout);
    ASSERT_TRUE(offer.has_value()) << test::error_of(offer);
    EXPECT_FALSE(offer->has_value()) << version;
  }
  // Both failing: the last failure is the answer.
  server_.script("/velmora/quillet-driver/releases/latest/download/latest.json", test::ScriptedResponse{.status = 404});
  // The first endpoint still answers 503, so 404 in the text shows that the later failure is the
  // one reported.
  EXPECT_EQ(test::error_of(updater({}).check(kDefaultCheckTimeout)), std::string(kEndpointStatusPrefix) + "404.");
}

TEST_F(AppUpdaterTest, NamesTheUpdateServerWhenItsAddressIsRefused) {
  // The first host resolves to a private address and the second to none, so both endpoints fail
  // before a connection is made and the server logs no request.
  network_.answer("download.velmora.com", {platform::IpAddress::v4(10, 0, 0, 1)});
  network_.answer("github.com", {});
  EXPECT_EQ(test::error_of(updater({}).check(kDefaultCheckTimeout)), kServerAddressText);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AppUpdaterTest, FollowsHttpsRedirectsOnlyUpToTheLimit) {
  publish("2.1.0", signer_.sign(kPackage), "/final.json");
  // The first hop names another host in full and the second gives a bare path, which has to be
  // resolved against the address that sent it.
  server_.script(
      "/quillet-driver/latest.json",
      test::ScriptedResponse{.status = 302, .headers = {{"Location", "https://objects.githubusercontent.com/hop1"}}});
  server_.script("/hop1", test::ScriptedResponse{.status = 307, .headers = {{"Location", "/final.json"}}});
  const auto offer = updater({}).check(kDefaultCheckTimeout);
  ASSERT_TRUE(offer.has_value()) << test::error_of(offer);
  EXPECT_TRUE(offer->has_value());

  server_.script("/hop1", test::ScriptedResponse{.status = 307,
                                                 .headers = {{"Location", "http://objects.githubusercontent.com/x"}}});
  // This address redirects to itself, so following it would not end without a limit.
  server_.script(
      "/velmora/quillet-driver/releases/latest/download/latest.json",
      test::ScriptedResponse{
          .status = 301, .headers = {{"Location", "/velmora/quillet-driver/releases/latest/download/latest.json"}}});
  AppUpdater app = updater({});
  // The first endpoint's plain-HTTP hop is refused; the second endpoint loops past the limit.
  EXPECT_EQ(test::error_of(app.check(kDefaultCheckTimeout)), kUpdateRedirectLimitText);
}

// The key and the signature's form are judged during the check, before the package is asked for.
// Whether the signature fits the package's bytes can be known only after the download.
TEST_F(AppUpdaterTest, RefusesAnOfferNotSignedWithTheConfiguredKeyBeforeAnyDownload) {
  const test::ReleaseSigner stranger;
  publish("2.1.0", stranger.sign(kPackage));
  EXPECT_EQ(test::error_of(updater({}).check(kDefaultCheckTimeout)), kOtherKeyText);
  publish("2.1.0", "bm90IGEgc2lnbmF0dXJl");
  EXPECT_EQ(test::error_of(updater({}).check(kDefaultCheckTimeout)), kInvalidSignatureText);
  publish("2.1.0", signer_.sign(kPackage));
  // The release is now signed correctly, and the configured key is what cannot be read.
  EXPECT_EQ(test::error_of(updater({}, "bm8=").check(kDefaultCheckTimeout)), kInvalidPublicKeyText);
  for (const test::LoggedRequest& request : server_.requests()) EXPECT_NE(request.path, kPackagePath);
}

TEST_F(AppUpdaterTest, RefusesATamperedTruncatedOrOversizedPackageAndKeepsNothingOfIt) {
  publish("2.1.0", signer_.sign(kPackage));
  std::string tampered = kPackage;
  // Replaces the b of "build" and keeps the length, so the signature is the one thing that can
  // reveal it.
  tampered[10] = 'X';
  // The second row announces ten bytes more than it sends, so the transfer itself fails. The third
  // is a complete answer with too few bytes, which just the signature check notices. An empty text
  // means that the message is not compared.
  const std::vector<std::pair<test::ScriptedResponse, std::string_view>> cases{
      {test::ScriptedResponse{.body = tampered}, kSignatureMismatchText},
      {test::ScriptedResponse{.body = kPackage, .announced_length = kPackage.size() + 10}, ""},
      {test::ScriptedResponse{.body = kPackage.substr(0, 1000)}, kSignatureMismatchText},
      {test::ScriptedResponse{.status = 404}, ""},
  };
  for (const auto& [response, text] : cases) {
    server_.script(kPackagePath, response);
    // The rounds share one staging folder, so a file left by one failure would also show up in the
    // rounds after it.
    AppUpdater app = updater(recording_upgrade());
    const auto offer = app.check(kDefaultCheckTimeout);
    ASSERT_TRUE(offer.has_value() && offer->has_value()) << test::error_of(offer);
    const auto installed = app.download_and_install((*offer)->rid, kDefaultDownloadTimeout, {});
    ASSERT_FALSE(installed.has_value()) << text;
    if (!text.empty()) {
      EXPECT_EQ(installed.error().text, text);
    }
    EXPECT_TRUE(handed_.empty()) << text;
    EXPECT_TRUE(staged().empty()) << text;
  }
}

// Downloads killed in a child process once bytes arrived each leave their
// partial; the next download, under the folder's lock, removes it, so kills in
// a row never leave more than one, and a whole download afterwards leaves only
// the package.
TEST_F(AppUpdaterTest, APartialAKilledDownloadLeftGoesWithTheNextDownload) {
  publish("2.1.0", signer_.sign(kPackage));
  server_.script(kPackagePath, test::ScriptedResponse{.body = kPackage});
  // Counts unfinished files only, so a finished package would not be taken for a partial.
  const auto partials = [this] {
    const std::vector<std::string> names = staged();
    return std::ranges::count_if(names, [](const std::string& name) { return name.ends_with(".part"); });
  };
  for (int kill = 0; kill < 100; ++kill) {
    AppUpdater app = updater(recording_upgrade());
    const auto offer = app.check(kDefaultCheckTimeout);
    ASSERT_TRUE(offer.has_value() && offer->has_value()) << test::error_of(offer);
    // The child gets its own copy of the updater, the offer and the id counter. What it draws from
    // the counter is lost to the parent, so the parent draws once more below; otherwise all
    // children would use one name and overwrite a leftover instead of adding a second.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit is reached when the download ends without a progress event. It leaves the child
    // without running the rest of the test program there, and the parent then fails on the missing
    // signal.
    if (child == 0) {
      (void)app.download_and_install((*offer)->rid, kDefaultDownloadTimeout, [](const DownloadEvent& event) {
        // SIGKILL cannot be caught and runs no destructors, so the partial file stays as it would
        // after a crash.
        if (event.kind == DownloadEvent::Kind::progress) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Each child draws the name after the last one's.
    ASSERT_TRUE(uuids_.next_v4());
    // The one partial is this round's. Two would mean that the download did not remove the one
    // before it, none that the kill came before the file was made.
    ASSERT_EQ(partials(), 1) << "kill " << kill;
  }

  AppUpdater app = updater(recording_upgrade());
  const auto offer = app.check(kDefaultCheckTimeout);
  ASSERT_TRUE(offer.has_value() && offer->has_value()) << test::error_of(offer);
  ASSERT_TRUE(app.download_and_install((*offer)->rid, kDefaultDownloadTimeout, {}));
  EXPECT_EQ(staged(), std::vector<std::string>{"update-2.1.0.package"});
}

// The release description is not signed; the signature's trusted comment is. Only an installer
// whose signed comment names the offered version, newer than this one, and its own file name is
// offered, and only one whose bytes the signature covers is handed over.
TEST_F(AppUpdaterTest, HandsOverOnlyAnInstallerSignedAsTheOfferedNewerVersion) {
  const test::ReleaseSigner stranger;
  // Builds a trusted comment in the form that the release signer uses by default, with the version
  // and file open to change.
  auto comment = [](std::string_view version, std::string_view file = "setup.exe") {
    return "timestamp:1700000000\tversion:" + std::string(version) + "\tfile:" + std::string(file);
  };
  struct Case {
    const char* name;
    std::string offered;
    std::string signature;
    // What the server sends for the package, which need not be what was signed.
    std::string served;
    std::string_view refusal;  // empty: installed
  };
  // Not newer is decided before mismatch: 2.0.3 also differs from the offered 9.9.9, yet the
  // answer is that it is not newer than 2.0.4. With 2.1.0 signed and 9.9.9 offered, the first test
  // passes and the mismatch is reported. The offered v2.1.0 matches the signed 2.1.0, since the v
  // carries no meaning.
  const std::vector<Case> cases{
      {"signed as the offered newer version", "2.1.0", signer_.sign(kPackage, true, comment("2.1.0")), kPackage, ""},
      {"the same in the whole-message form", "v2.1.0", signer_.sign(kPackage, false, comment("2.1.0")), kPackage, ""},
      {"an older installer offered as newer", "9.9.9", signer_.sign(kPackage, true, comment("2.0.3")), kPackage,
       kSignedVersionNotNewerText},
      {"this version's installer offered as newer", "9.9.9", signer_.sign(kPackage, true, comment("2.0.4")), kPackage,
       kSignedVersionNotNewerText},
      {"a newer installer offered as another version", "9.9.9", signer_.sign(kPackage, true, comment("2.1.0")),
       kPackage, kSignedVersionMismatchText},
      {"the signature of another installer file", "2.1.0",
       signer_.sign(kPackage, true, comment("2.1.0", "other-setup.exe")), kPackage, kSignedFileMismatchText},
      {"a signed comment that names no version", "2.1.0",
       signer_.sign(kPackage, true, "timestamp:1700000000\tfile:setup.exe"), kPackage, kUnboundSignatureText},
      {"a signed version with words after it", "2.1.0", signer_.sign(kPackage, true, comment("2.1.0 final")), kPackage,
       kUnboundSignatureText},
      {"a signature over other bytes", "2.1.0", signer_.sign(kPackage + "!", true, comment("2.1.0")), kPackage,
       kSignatureMismatchText},
      {"trailing garbage after the installer", "2.1.0", signer_.sign(kPackage, true, comment("2.1.0")),
       kPackage + "garbage", kSignatureMismatchText},
      {"a signature made with another key", "2.1.0", stranger.sign(kPackage, true, comment("2.1.0")), kPackage,
       kOtherKeyText},
  };
  for (const Case& c : cases) {
    // An installed round leaves its package in the folder and its record in handed_. Both are
    // cleared so that a later refused round can be checked for having left nothing.
    std::filesystem::remove_all(staging_.path() / "updates");
    handed_.clear();
    publish(c.offered, c.signature);
    server_.script(kPackagePath, test::ScriptedResponse{.body = c.served});
    AppUpdater app = updater(recording_upgrade());
    const auto offer = app.check(kDefaultCheckTimeout);
    // Some rows fail at the check and others after the download. The outcome starts as the check's
    // error or as success, and the install result replaces it when there is an offer, so both
    // kinds are compared in one place.
    Result<void> outcome = offer ? Result<void>{} : std::unexpected(offer.error());
    if (offer) {
      ASSERT_TRUE(offer->has_value()) << c.name;
      outcome = app.download_and_install((*offer)->rid, kDefaultDownloadTimeout, {});
    }
    if (c.refusal.empty()) {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << test::error_of(outcome);
      // The recorded version has no v, even in the row that offers "v2.1.0".
      EXPECT_EQ(handed_, std::vector<std::string>{"2.1.0:" + kPackage}) << c.name;
      continue;
    }
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().text, c.refusal) << c.name;
    // A refusal has the same kind whether it came from the check or from the download.
    EXPECT_EQ(outcome.error().kind, ErrorKind::invalid) << c.name;
    EXPECT_TRUE(handed_.empty()) << c.name;
    EXPECT_TRUE(staged().empty()) << c.name;
    // A refused offer is refused before its installer is asked for, and stays refused.
    if (!offer) {
      EXPECT_EQ(test::error_of(app.download_and_install(1, kDefaultDownloadTimeout, {})), kNoSuchUpdateText);
    }
  }
}

// A build without a release configuration has no updater to ask: a check answers so at once.
TEST_F(AppUpdaterTest, ABuildWithoutAReleaseConfigurationAsksNoServer) {
  // A good release is published although nobody should ask for it: a request made by mistake would
  // then be logged and found below.
  publish("2.1.0", signer_.sign(kPackage));
  AppUpdater app({.endpoints = {}, .pubkey = {}, .current_version = "2.0.4"}, network_, staging_.path() / "updates",
                 uuids_, recording_upgrade());
  const auto offer = app.check(kDefaultCheckTimeout);
  ASSERT_FALSE(offer.has_value());
  EXPECT_EQ(offer.error().text, kNotConfiguredText);
  // The kind is unavailable and not invalid, so a caller can tell a build without an updater from
  // a release that was refused.
  EXPECT_EQ(offer.error().kind, ErrorKind::unavailable);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(staged().empty());
}

// Follows one offer through its states: known but not downloaded, downloaded, and replaced by a
// later check. A wrong or outdated id is answered as no such update.
TEST_F(AppUpdaterTest, InstallsOnlyTheCurrentDownloadedOffer) {
  publish("2.1.0", signer_.sign(kPackage));
  // A chunked answer carries no total length, which the started event has to cope with.
  server_.script(kPackagePath, test::ScriptedResponse{.body = kPackage, .chunked = true});
  AppUpdater app = updater(recording_upgrade());
  const auto offer = app.check(kDefaultCheckTimeout);
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  EXPECT_EQ(test::error_of(app.install((*offer)->rid)), kNotDownloadedText);
  EXPECT_EQ(test::error_of(app.download((*offer)->rid + 1, kDefaultDownloadTimeout, {})), kNoSuchUpdateText);
  ASSERT_TRUE(app.download((*offer)->rid, kDefaultDownloadTimeout, recording_events()).has_value());
  // Without an announced length the page learns the size only from the chunks.
  EXPECT_EQ(events_.front(), "started 0");
  // A new check forgets the old offer and its package.
  const auto again = app.check(kDefaultCheckTimeout);
  ASSERT_TRUE(again.has_value() && again->has_value());
  // The same release is on offer again, but under a new id, so the old one no longer works even
  // though its package had been downloaded.
  EXPECT_EQ(test::error_of(app.install((*offer)->rid)), kNoSuchUpdateText);
  EXPECT_TRUE(handed_.empty());
}

// No value and zero both mean the default, so a page cannot switch the limit off by sending 0.
// Other values are milliseconds.
TEST(UpdaterTimeouts, TakeThePagesLimitWithinTheMaximum) {
  EXPECT_EQ(timeout_or(std::nullopt, kDefaultCheckTimeout), kDefaultCheckTimeout);
  EXPECT_EQ(timeout_or(0, kDefaultCheckTimeout), kDefaultCheckTimeout);
  EXPECT_EQ(timeout_or(15'000, kDefaultCheckTimeout), std::chrono::milliseconds(15'000));
  // The count in std::chrono::milliseconds is signed, so this value converted directly would
  // become negative. It has to be cut to the maximum before the conversion.
  EXPECT_EQ(timeout_or(UINT64_MAX, kDefaultCheckTimeout), kMaxTimeout);
}

}  // namespace
}  // namespace quillet::updater
