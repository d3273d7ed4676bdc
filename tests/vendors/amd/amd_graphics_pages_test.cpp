/*
 * Covers the path from a product name to the text of an AMD page: forming the address, checking it
 * against a fixed policy, fetching it within limits and cutting one section out of it. Address and
 * section tests work on plain strings. Fetch tests run against a local HTTPS server through a test
 * network policy, with responses scripted by path, and the last one adds the cache that a caller
 * passes in.
 */
#include "vendors/amd/amd_graphics_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "support/https_test_server.h"
#include "support/result_text.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

using test::error_of;

// The path selects the scripted response on the local server, while the full address is what the
// fetch functions receive and check.
constexpr std::string_view kNotesPath = "/en/resources/support-articles/release-notes/RN-RAD-WIN-25-8-1.html";
const std::string kNotes = "https://www.amd.com" + std::string(kNotesPath);

// Product names become lower-case with hyphens for spaces, under the folder of their series: an RX
// 6650 XT goes under radeon-rx-6000-series. In a notes address the dots of the version become
// hyphens, so 25.8.1 is written 25-8-1.
TEST(AmdGraphicsAddresses, FormsThePagesOfTheReviewedProducts) {
  EXPECT_EQ(amd_support_page_url("AMD Radeon RX 6650 XT"),
            "https://www.amd.com/en/support/downloads/drivers.html/graphics/radeon-rx/radeon-rx-6000-series/"
            "amd-radeon-rx-6650-xt.html");
  EXPECT_EQ(amd_support_page_url("AMD Ryzen 5 7600X3D"),
            "https://www.amd.com/en/support/downloads/drivers.html/processors/ryzen/ryzen-7000-series/"
            "amd-ryzen-5-7600x3d.html");
  EXPECT_EQ(amd_support_page_url("AMD Ryzen 9 9950X3D"),
            "https://www.amd.com/en/support/downloads/drivers.html/processors/ryzen/ryzen-9000-series/"
            "amd-ryzen-9-9950x3d.html");
  EXPECT_EQ(amd_graphics_release_notes_url("25.8.1"), kNotes);
  EXPECT_EQ(amd_graphics_license_url(), "https://www.amd.com/en/legal/eula/amd-software-eula.html");
}

// Three refusals are kept apart. An address in a form that isn't allowed, such as one with a port,
// query, user name or dot segment, is unsupported; a well-formed address of another page is
// outside the policy; text that doesn't parse is invalid.
TEST(AmdGraphicsAddresses, AdmitsOnlyTheFixedSourcePolicy) {
  constexpr std::string_view kOutside = kAmdGraphicsOutsidePolicyText;
  constexpr std::string_view kUnsupported = kUnsupportedAmdGraphicsAddressText;
  struct Case {
    std::string address;
    std::string_view error;
  };
  const std::string support = amd_support_page_url("AMD Radeon RX 7600");
  // The notes version needs three numbers without leading zeros: 25-10-1 passes, 25-08-1 and 25-8
  // don't. The host must be in lower case, and even the default port 443 may not be written out.
  const Case cases[] = {
      {kNotes, ""},
      {support, ""},
      {amd_support_page_url("AMD Ryzen 7 9800X3D"), ""},
      {"https://www.amd.com/en/legal/eula/amd-software-eula.html", ""},
      {"https://www.amd.com/en/resources/support-articles/release-notes/RN-RAD-WIN-25-10-1.html", ""},
      {"https://www.amd.com/en/resources/support-articles/release-notes/RN-RAD-WIN-25-08-1.html", kOutside},
      {"https://www.amd.com/en/resources/support-articles/release-notes/RN-RAD-WIN-25-8.html", kOutside},
      {"https://www.amd.com/en/resources/support-articles/release-notes/RN-RAD-WIN-.html", kOutside},
      {"https://WWW.amd.com" + std::string(kNotesPath), kUnsupported},
      {"https://www.amd.com:443" + std::string(kNotesPath), kUnsupported},
      {kNotes + "?x=1", kUnsupported},
      {kNotes + "#top", kUnsupported},
      {"http://www.amd.com" + std::string(kNotesPath), kUnsupported},
      {"https://user@www.amd.com" + std::string(kNotesPath), kUnsupported},
      {"https://www.amd.com/en/resources/support-articles/release-notes/../RN-RAD-WIN-25-8-1.html", kUnsupported},
      // A product outside the two tables has no admitted page.
      {amd_support_page_url("AMD Radeon RX 7700 XT"), kOutside},
      {amd_support_page_url("AMD Ryzen 5 8600G"), kOutside},
      {"https://www.amd.com/en/legal/eula.html", kOutside},
      {"https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe", kOutside},
      {"not a url", kInvalidAmdGraphicsUrlText},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(check_amd_graphics_address(c.address)), c.error) << c.address;
}

// Both markers are left out of the result, and the end marker has to come after the start, so text
// holding them in reverse order counts as truncated. A second start marker anywhere refuses the
// text instead of choosing the first section.
TEST(AmdGraphicsSections, CutsTheOneSectionBetweenItsMarkers) {
  struct Case {
    std::string text;
    std::string_view section;
    std::string_view error;
  };
  // The size limit applies to the section without its markers: exactly the limit passes and one
  // byte more is refused.
  const Case cases[] = {
      {"a<s>body</e>tail", "body", ""},
      {"<s></e>", "", ""},
      {"<s>body</e><s>again</e>", "", kAmdSectionDuplicatedText},
      // Counted after the end marker too.
      {"<s>body</e>tail<s>", "", kAmdSectionDuplicatedText},
      {"no start</e>", "", kAmdSectionMissingText},
      {"</e><s>body", "", kAmdSectionTruncatedText},
      {"<s>" + std::string(kMaxAmdGraphicsSectionBytes, 'x') + "</e>", "", ""},
      {"<s>" + std::string(kMaxAmdGraphicsSectionBytes + 1, 'x') + "</e>", "", kAmdSectionLimitText},
  };
  for (const Case& c : cases) {
    const auto section = extract_amd_graphics_section(c.text, "<s>", "</e>");
    EXPECT_EQ(error_of(section), c.error) << c.text.substr(0, 40);
    // Cases with an empty expected section check only that the cut succeeds, which spares the case
    // at the size limit from repeating its text.
    if (section && !c.section.empty()) {
      EXPECT_EQ(*section, c.section);
    }
  }
}

class AmdGraphicsFetch : public ::testing::Test {
 protected:
  test::HttpsTestServer server_;
  // Built from server_, so it must stay declared after it: members are constructed in this order
  // and destroyed in reverse.
  test::TestNetworkPolicy network_{server_};
};

TEST_F(AmdGraphicsFetch, ReadsOnePageWithinItsLimits) {
  // 2 MiB divided by 32 is 65,536 bytes with no remainder, so 32 repetitions reach the page limit
  // exactly.
  constexpr std::size_t kPieces = 32;
  const std::string kPiece(kMaxAmdGraphicsPageBytes / kPieces, 'x');
  // Sent once with a length and once chunked, where HTTP declares no total length. The two fail
  // with different errors, so both ways of passing the limit are covered.
  const std::string kOneMore(kMaxAmdGraphicsPageBytes + 1, 'x');
  struct Case {
    const char* label;
    test::ScriptedResponse response;
    std::string_view error;
  };
  // Only a complete, unencoded page is accepted; redirects aren't followed and an empty body is an
  // error. The byte E9 would begin a longer UTF-8 sequence that never comes, and the last case
  // closes after 4 of 10 bytes.
  const std::vector<Case> cases{
      {"a page", {.content_type = "text/html", .body = "<title>x</title>"}, ""},
      // Written in 64 KiB pieces: the server writes each repetition on its own.
      {"exactly 2 MiB", {.body = kPiece, .repeat = kPieces}, ""},
      {"exactly 2 MiB chunked", {.body = kPiece, .repeat = kPieces, .chunked = true}, ""},
      {"a byte more", {.body = kOneMore}, kAmdGraphicsUnavailableText},
      {"a byte more chunked", {.body = kOneMore, .chunked = true}, kInvalidAmdGraphicsSizeText},
      {"not modified", {.status = 304}, kAmdGraphicsUnavailableText},
      {"a redirect",
       {.status = 301, .headers = {{"Location", "https://www.amd.com/"}}, .body = "moved"},
       kAmdGraphicsUnavailableText},
      {"a range", {.headers = {{"Content-Range", "bytes 0-0/9"}}, .body = "x"}, kAmdGraphicsUnavailableText},
      {"compressed", {.headers = {{"Content-Encoding", "gzip"}}, .body = "x"}, kAmdGraphicsUnavailableText},
      {"identity encoding", {.headers = {{"Content-Encoding", "identity"}}, .body = "x"}, ""},
      {"empty", {.body = ""}, kInvalidAmdGraphicsSizeText},
      {"not UTF-8", {.body = "caf\xE9"}, kAmdGraphicsNotUtf8Text},
      {"cut short", {.body = "0123456789", .close_after = 4}, kCannotReadAmdGraphicsText},
  };
  for (const Case& c : cases) {
    // Scripting the same path again replaces the previous case's response.
    server_.script(std::string(kNotesPath), c.response);
    const auto page = fetch_amd_graphics_page(kNotes, network_);
    EXPECT_EQ(error_of(page), c.error) << c.label;
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].host, "www.amd.com");
  // Asking for the identity encoding goes with the refusal of a gzip response above.
  EXPECT_EQ(requests[0].accept_encoding, "identity");
}

// The policy is checked before the network is used, so a refused address leaves the server without
// a single request.
TEST_F(AmdGraphicsFetch, AsksOutsideThePolicyNothing) {
  EXPECT_EQ(error_of(fetch_amd_graphics_page("https://www.amd.com/en/other.html", network_)),
            kAmdGraphicsOutsidePolicyText);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AmdGraphicsFetch, CachesEachAddressOncePerCheckButNotAFailure) {
  // The failure comes first, so a cache that stored it would repeat the error in the loop below.
  server_.script(std::string(kNotesPath), test::ScriptedResponse{.status = 503});
  AmdGraphicsPageCache cache;
  EXPECT_EQ(error_of(fetch_amd_graphics_page_cached(cache, kNotes, network_)), kAmdGraphicsUnavailableText);
  server_.script(std::string(kNotesPath), test::ScriptedResponse{.body = "notes"});
  for (int i = 0; i < 3; ++i) {
    const auto page = fetch_amd_graphics_page_cached(cache, kNotes, network_);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(*page, "notes");
  }
  // One request for the failed fetch and one for the first success; the second and third reads
  // come from the cache.
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace quillet::vendors::amd
