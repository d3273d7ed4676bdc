#include "vendors/amd/amd_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/https_test_server.h"
#include "support/test_network_policy.h"
#include "vendors/amd/amd_package_addresses.h"

namespace quillet::vendors::amd {
namespace {

// Lower case matters in this path: the same address with AM5 is expected to be refused.
constexpr std::string_view kSupportPage =
    "https://www.amd.com/en/support/downloads/drivers.html/chipsets/am5/b650.html";
constexpr std::string_view kLicencePage = "https://www.amd.com/en/legal/eula/chipset-eula.html";
// The name ends in a version of four numbers joined by dashes, the form amd_release_notes_url
// produces. Three numbers, or a part of 65536, are refused below.
constexpr std::string_view kNotesPage =
    "https://www.amd.com/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-1-2-3-4.html";

// The marker for success equals none of the expected errors, so input that is wrongly accepted
// fails the comparison and shows as such.
std::string error_of(const auto& result) { return result ? std::string("(accepted)") : result.error().text; }

class AmdPageFetchTest : public ::testing::Test {
 protected:
  void answer(std::string_view address, test::ScriptedResponse response) {
    server_.script(std::string(address.substr(std::string_view("https://www.amd.com").size())), std::move(response));
  }

  // The server must be declared before the network policy, which is constructed from it; members
  // are built in declaration order and destroyed in reverse.
  test::HttpsTestServer server_;
  test::TestNetworkPolicy network_{server_};
};

// Two errors are told apart. An address with a user, another port, a query, a fragment, plain http
// or too great a length is unsupported in form. A well-formed HTTPS address that names another
// page or host is outside the policy.
TEST_F(AmdPageFetchTest, ReachesOnlyTheFixedChipsetPages) {
  struct Case {
    std::string address;
    std::string error;  // empty: fetched
  };
  // An explicit port 443 is accepted for the release notes but refused for the licence page. The
  // long address has 20 + 2,048 = 2,068 characters and fails by form, before the page policy would
  // name it.
  const std::vector<Case> cases{
      {std::string(kSupportPage), ""},
      {std::string(kLicencePage), ""},
      {std::string(kNotesPage), ""},
      {"https://www.amd.com:443/en/legal/eula/chipset-eula.html", "AMD metadata is outside the fixed source policy"},
      {"https://www.amd.com:443/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-1-2-3-4.html", ""},
      {"https://www.amd.com/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-1-2-3.html",
       "AMD metadata is outside the fixed source policy"},
      {"https://www.amd.com/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-1-2-3-65536.html",
       "AMD metadata is outside the fixed source policy"},
      {std::string(kSupportPage) + "/", "AMD metadata is outside the fixed source policy"},
      {"https://www.amd.com/en/support/downloads/drivers.html/chipsets/AM5/b650.html",
       "AMD metadata is outside the fixed source policy"},
      {"https://drivers.amd.com/en/legal/eula/chipset-eula.html", "AMD metadata is outside the fixed source policy"},
      {"https://www.amd.com:8443/en/legal/eula/chipset-eula.html", "Unsupported AMD HTTPS address"},
      {"https://user@www.amd.com/en/legal/eula/chipset-eula.html", "Unsupported AMD HTTPS address"},
      {std::string(kLicencePage) + "?x=1", "Unsupported AMD HTTPS address"},
      {std::string(kLicencePage) + "#top", "Unsupported AMD HTTPS address"},
      {"http://www.amd.com/en/legal/eula/chipset-eula.html", "Unsupported AMD HTTPS address"},
      {"https://www.amd.com/" + std::string(2'048, 'a'), "Unsupported AMD HTTPS address"},
      {"not a url", "Invalid AMD URL"},
  };
  answer(kSupportPage, {.content_type = "text/html", .body = "support"});
  answer(kLicencePage, {.content_type = "text/html", .body = "licence"});
  answer(kNotesPage, {.content_type = "text/html", .body = "notes"});
  for (const Case& test_case : cases) {
    const auto page = fetch_amd_page(test_case.address, network_);
    EXPECT_EQ(page ? std::string() : page.error().text, test_case.error) << test_case.address;
  }
  const std::vector<test::LoggedRequest> requests = server_.requests();
  // Four cases expect no error: the three pages and the notes address with port 443. The count
  // proves that the refused addresses sent nothing to the server.
  ASSERT_EQ(requests.size(), 4u);
  for (const test::LoggedRequest& request : requests) {
    EXPECT_EQ(request.host, "www.amd.com");
    EXPECT_EQ(request.user_agent, "Quillet Driver/0.1 official driver metadata");
    // Asking for identity matches the rule tested below that a gzip answer is refused.
    EXPECT_EQ(request.accept_encoding, "identity");
  }
}

// The size rule has two points of failure. A length announced in the headers can be refused before
// the body is read, while a chunked body has no announced length and is only found too long during
// reading, hence the different texts.
TEST_F(AmdPageFetchTest, JudgesTheAnswerBeforeAndWhileReadingIt) {
  const std::string full(kMaxAmdPageBytes, 'x');
  struct Case {
    const char* label;
    test::ScriptedResponse response;
    std::string error;  // empty: the body comes back whole
  };
  // The limit itself is still accepted and one byte more is not. The redirect points at a page
  // that could be fetched directly, yet the 301 counts as a failure.
  const std::vector<Case> cases{
      {"a body of exactly the limit", {.body = full}, ""},
      {"a streamed body of exactly the limit", {.body = full, .chunked = true}, ""},
      {"an identity encoding", {.headers = {{"Content-Encoding", "identity"}}, .body = "page"}, ""},
      {"one byte over, announced", {.body = full + "x"}, "AMD metadata is unavailable or exceeds its supported limit"},
      {"one byte over, streamed", {.body = full + "x", .chunked = true}, "Invalid AMD metadata size"},
      {"an empty body", {.body = ""}, "Invalid AMD metadata size"},
      {"a redirect",
       {.status = 301, .headers = {{"Location", std::string(kLicencePage)}}},
       "AMD metadata is unavailable or exceeds its supported limit"},
      {"a server error", {.status = 503, .body = "busy"}, "AMD metadata is unavailable or exceeds its supported limit"},
      {"a compressed body",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = "page"},
       "AMD metadata is unavailable or exceeds its supported limit"},
      {"a partial body",
       {.headers = {{"Content-Range", "bytes 0-3/10"}}, .body = "page"},
       "AMD metadata is unavailable or exceeds its supported limit"},
      {"a cut connection", {.body = full, .close_after = 1'000}, "Cannot read AMD metadata"},
  };
  for (const Case& test_case : cases) {
    // Each round scripts the same path again, so the fetch below must get this case's response and
    // not the previous one.
    answer(kSupportPage, test_case.response);
    const auto page = fetch_amd_page(kSupportPage, network_);
    EXPECT_EQ(page ? std::string() : page.error().text, test_case.error) << test_case.label;
    if (page) {
      EXPECT_EQ(*page, test_case.response.body) << test_case.label;
    }
  }
}

// No address at all, a private address and a list of 33 loopback addresses all give the same
// error.
TEST_F(AmdPageFetchTest, RefusesAHostThatResolvesOutsideThePublicRule) {
  for (const std::vector<platform::IpAddress>& answer :
       {std::vector<platform::IpAddress>{}, std::vector<platform::IpAddress>{platform::IpAddress::v4(10, 0, 0, 1)},
        std::vector<platform::IpAddress>(33, platform::IpAddress::v4(127, 0, 0, 1))}) {
    network_.answer("www.amd.com", answer);
    EXPECT_EQ(error_of(fetch_amd_page(kSupportPage, network_)),
              "AMD metadata did not resolve to accepted public addresses");
  }
  // The refusal comes from the resolved addresses alone, before any request reaches the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST(AmdElementFinder, FindsWholeElementsOfTheExactTag) {
  struct Case {
    const char* label;
    std::string text;
    std::string tag;
    std::vector<std::string> elements;
    std::string error;
  };
  // The finder ends a start tag at the first >, even inside quotes, so title="a>b" leaves b">c as
  // the content. The track case shows that a tag name must match whole and not just by its first
  // letters.
  const std::vector<Case> cases{
      {"a row beside a track tag",
       "<track src=\"x\"></track><tr class=\"odd\"><td>1</td></tr>",
       "tr",
       {"<td>1</td>"},
       ""},
      {"white space after the name", "<td\n>a</td><td\t>b</td>", "td", {"a", "b"}, ""},
      {"a > in a quoted attribute ends the tag", "<td title=\"a>b\">c</td>", "td", {"b\">c"}, ""},
      {"an upper-case tag is another tag", "<TD>a</TD>", "td", {}, ""},
      {"no end tag", "<td>a", "td", {}, "Truncated AMD HTML element"},
      {"no tag end", "<td class=\"a\"", "td", {}, "Truncated AMD HTML tag"},
      {"nested", "<td>a<td>b</td></td>", "td", {}, "Nested AMD metadata element is unsupported"},
      {"one over the count", "<p>1</p><p>2</p><p>3</p>", "p", {}, "AMD metadata element count exceeds its limit"},
  };
  for (const Case& test_case : cases) {
    // The limit of 2 lets the case with two cells pass and makes the three paragraphs fail.
    const auto found = find_amd_elements(test_case.text, test_case.tag, 2);
    if (!test_case.error.empty()) {
      EXPECT_EQ(error_of(found), test_case.error) << test_case.label;
      continue;
    }
    ASSERT_TRUE(found) << test_case.label << ": " << found.error().text;
    EXPECT_EQ(std::vector<std::string>(found->begin(), found->end()), test_case.elements) << test_case.label;
  }
}

TEST(AmdFieldText, NormalisesMarkupEntitiesAndWhiteSpace) {
  struct Case {
    std::string text;
    std::string normalised;
    std::string error;
  };
  // Unlike the element finder, markup removal here honours quotes, so the > in class="x>y" does
  // not end the tag. A br separates words, trademark signs vanish, and runs of white space shrink
  // to one space. An ampersand followed by a space stays as text, but an unknown entity is an
  // error. U+0085 counts as white space while its neighbour U+0090 is refused.
  const std::vector<Case> cases{
      {"AMD&nbsp;Chipset &amp; Drivers", "AMD Chipset & Drivers", ""},
      {"Ryzen&trade; 9000&reg; Series\u2122", "Ryzen 9000 Series", ""},
      {"  <span class=\"x>y\">Version</span><br/>7.01  ", "Version 7.01", ""},
      {"\xEF\xBB\xBF"
       "R&amp;D &#x41;&#66; \u200B tab\there\r\n",
       "R&D AB tab here", ""},
      {"Research & development", "Research & development", ""},
      {"line\u2028break\u00A0nbsp", "line break nbsp", ""},
      {"&copy; AMD", "", "Unsupported AMD text entity"},
      {"&#0;", "", "Unsupported AMD text entity"},
      {"bell\x07", "", "Invalid AMD text control character"},
      {"c1\u0090", "", "Invalid AMD text control character"},
      {"next\u0085line", "next line", ""},
      {"open <span", "", "Truncated AMD field markup"},
      {std::string(kMaxAmdFieldBytes + 1, 'a'), "", "AMD field exceeds its supported limit"},
  };
  for (const Case& test_case : cases) {
    const auto normalised = normalize_amd_field_text(test_case.text);
    if (!test_case.error.empty()) {
      EXPECT_EQ(error_of(normalised), test_case.error) << test_case.text;
    } else {
      // An unexpected refusal puts its error text into the compared value, so the failure output
      // says why.
      EXPECT_EQ(normalised.value_or("(refused: " + error_of(normalised) + ")"), test_case.normalised) << test_case.text;
    }
  }
}

TEST(AmdReleaseField, ReadsTheParagraphAfterItsOneLabel) {
  const std::string page =
      "<div><strong>Revision Number</strong><p>&nbsp;7.01.08.129 </p><p>other</p></div>"
      "<div><strong>Release Date</strong></div>";
  // The paragraph directly after the label is taken and the later one, "other", is ignored.
  EXPECT_EQ(read_amd_release_field(page, "Revision Number").value_or("?"), "7.01.08.129");
  struct Case {
    std::string text;
    std::string error;
  };
  // A second label is refused even though the first has a good value. A missing paragraph and one
  // holding only white space and markup both count as empty. The 129 digits break a limit of the
  // release field, whose message differs from the normaliser's own.
  const std::vector<Case> cases{
      {page + "<strong>Revision Number</strong><p>8</p>", "Duplicate AMD release field"},
      {"<strong>Release Date</strong>", "An AMD release field is missing"},
      {"<strong>Revision Number</strong> and no paragraph", "An AMD release field is empty"},
      {"<strong>Revision Number</strong><p> <br> </p>", "An AMD release field is empty"},
      {"<strong>Revision Number</strong><p>" + std::string(129, '9') + "</p>", "AMD release field exceeds its limit"},
      {"<strong>Revision Number</strong><p>a<p>b</p></p>", "Nested AMD metadata element is unsupported"},
      {"<strong>Revision Number</strong><p>&bogus;</p>", "Unsupported AMD text entity"},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(error_of(read_amd_release_field(test_case.text, "Revision Number")), test_case.error) << test_case.text;
  }
}

// Repeated addresses are kept, an anchor without href is skipped, and abbr is not taken for a
// link. The entity &amp; is decoded, while the bare ampersand in /q?a=1&b=2 is left as it is.
TEST(AmdLinks, CollectsEveryHrefInPageOrder) {
  const std::string page =
      "<a href=\"/first\">1</a><abbr>x</abbr><a id=\"only-id\">2</a>"
      "<a class='c' href='https://drivers.amd.com/x?a=1&amp;b=2'>3</a><a  href=\"/first\" target=\"_blank\">4</a>"
      "<a href=\"/q?a=1&b=2\">5</a>";
  const auto links = collect_amd_links(page);
  ASSERT_TRUE(links) << links.error().text;
  EXPECT_EQ(*links, (std::vector<std::string>{"/first", "https://drivers.amd.com/x?a=1&b=2", "/first", "/q?a=1&b=2"}));

  // Builds an open tag with 33 attributes, d0 to d32, which is accepted once closed. Adding d33
  // makes 34 and must fail; the names all differ, so repetition cannot be the cause.
  std::string many_attributes = "<a";
  for (int i = 0; i < 33; ++i) many_attributes += " d" + std::to_string(i) + "=\"\"";
  std::string too_many_links;
  // The loop runs to kMaxAmdLinks inclusive, which gives one link more than allowed.
  for (std::size_t i = 0; i <= kMaxAmdLinks; ++i) too_many_links += "<a href=\"/x\">x</a>";
  ASSERT_TRUE(collect_amd_links(many_attributes + ">"));
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases{
      {"<a href=\"/x\"", "Truncated AMD link"},
      {"<a title=\"" + std::string(4'100, 't') + "\">", "AMD link exceeds its limit"},
      {"<a href=/x>", "Ambiguous AMD link attributes"},
      {"<a download href=\"/x\">", "Ambiguous AMD link attributes"},
      {"<a href=\"/x\" href=\"/y\">", "Ambiguous AMD link attributes"},
      {many_attributes + " d33=\"\">", "Too many AMD link attributes"},
      {"<a href=\"/x\"/>", "Unsupported AMD link markup"},
      {"<a href=\"/x\"title=\"t\">", "Invalid AMD link"},
      {"<a href=\"a<b\">", "Invalid AMD link"},
      {"<a \"x\">", "Invalid AMD link"},
      {"<a href=\"&copy;\">", "Invalid AMD link address"},
      {too_many_links, "Too many AMD source links"},
  };
  for (const Case& test_case : cases) {
    // Some inputs are thousands of characters long, so the failure message shows only the first
    // 80.
    EXPECT_EQ(error_of(collect_amd_links(test_case.text)), test_case.error) << test_case.text.substr(0, 80);
  }
}

TEST(AmdTableRows, ReadsRowsOfExactlyTheCellCount) {
  const auto rows = read_amd_table_rows(
      "<tbody><tr class=\"r\"><td>AMD&nbsp;PCI</td><td> 1.0.0.1 </td></tr><tr><td>GPIO</td><td>2.2.0.130</td></tr>"
      "</tbody>",
      2);
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(*rows, (std::vector<std::vector<std::string>>{{"AMD PCI", "1.0.0.1"}, {"GPIO", "2.2.0.130"}}));
  // The header row has no td cells, so it counts as zero cells. A row with too few or too many
  // fails the whole table instead of being skipped.
  for (const std::string table :
       {"<tr><th>Name</th><th>Version</th></tr>", "<tr><td>a</td></tr>", "<tr><td>a</td><td>b</td><td>c</td></tr>"}) {
    EXPECT_EQ(error_of(read_amd_table_rows(table, 2)), "AMD release table has an unsupported layout") << table;
  }
  EXPECT_EQ(error_of(read_amd_table_rows("<tr><td>a</td><td>&copy;</td></tr>", 2)), "Unsupported AMD text entity");
}

TEST(AmdVersion, ReadsFourSixteenBitParts) {
  EXPECT_EQ(parse_amd_version("01.2.3.4"), (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(parse_amd_version("65535.0.0.0"), (std::array<std::uint16_t, 4>{65535, 0, 0, 0}));
  // The long text holds the values 1, 2, 3 and 4, all in range, and is still refused, so small
  // values alone are not enough. A trailing space is not trimmed either.
  for (const std::string text :
       {"1.2.3.65536", "1.2.3", "1.2.3.4.5", "1.2.3.x", "1..2.3", "1.2.3.4 ", "0000000001.0000002.000003.04", ""}) {
    EXPECT_FALSE(parse_amd_version(text)) << text;
  }
  // The address keeps the version's own digits, so 08 stays 08, whereas parsing would reduce it to
  // 8.
  EXPECT_EQ(amd_release_notes_url("7.01.08.129"),
            "https://www.amd.com/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-7-01-08-129.html");
}

}  // namespace
}  // namespace quillet::vendors::amd
