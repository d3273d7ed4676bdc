#include "catalog_web/catalog_transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/catalog_site.h"
#include "support/https_test_server.h"

namespace quillet::catalog_web {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr std::string_view kSite = "https://www.catalog.update.microsoft.com";
constexpr std::string_view kUpdateId = "0f4b6a3c-2d1e-4c8b-9a7f-5e6d4c3b2a19";

std::string detail_url() { return std::string(kSite) + "/ScopedViewInline.aspx?updateid=" + std::string(kUpdateId); }
std::string transport_search_url() {
  return std::string(kSite) + "/Search.aspx?q=PCI%5CVEN_8086&scol=DriverVerVersion&sdir=desc";
}

class CatalogTransportTest : public ::testing::Test {
 protected:
  CatalogRequest get(std::string url, SearchContext* search = nullptr) {
    return CatalogRequest{
        .url = std::move(url), .deadline = clock.now() + 60s, .cancelled = cancelled, .search = search};
  }

  test::HttpsTestServer server;
  base::ManualClock clock;
  std::atomic<bool> cancelled{false};
  test::LocalCatalogSite local{server};
  CatalogTransport transport{local.site(), clock, clock};
};

TEST_F(CatalogTransportTest, PagesAreFetchedWithTheFixedHeadersOnly) {
  server.script("/ScopedViewInline.aspx", test::html_answer("<p>détail</p>"));
  server.script("/DownloadDialog.aspx", test::html_answer("<p>dialog</p>"));

  EXPECT_EQ(transport.catalog_request(get(detail_url())), "<p>détail</p>");
  CatalogRequest dialog = get(std::string(kSite) + "/DownloadDialog.aspx");
  dialog.form = R"([{"size":0,"uidInfo":"a b&c"}])";
  EXPECT_EQ(transport.catalog_request(dialog), "<p>dialog</p>");

  const std::vector<test::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query.find("updateid")->second, kUpdateId);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "updateIDs=%5B%7B%22size%22%3A0%2C%22uidInfo%22%3A%22a+b%26c%22%7D%5D");
  const std::vector<std::pair<std::string, std::string>> fixed = {
      {"accept", "text/html"}, {"accept-encoding", "gzip"}, {"cache-control", "no-cache"}};
  for (const test::LoggedRequest& request : requests) {
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& header : request.headers) {
      if (header.first != "host" && header.first != "content-length" && header.first != "content-type") {
        sent.push_back(header);
      }
    }
    EXPECT_EQ(sent, fixed) << request.path;
    EXPECT_EQ(request.host, "www.catalog.update.microsoft.com");
  }
  EXPECT_EQ(test::header_of(requests[0], "content-type"), "");
  EXPECT_EQ(test::header_of(requests[1], "content-type"), "application/x-www-form-urlencoded");
}

TEST_F(CatalogTransportTest, OnlyTheThreePagePathsOfTheCatalogHostAreReached) {
  server.script("/Search.aspx", test::html_answer("<p>ok</p>"));
  EXPECT_EQ(transport.catalog_request(get(std::string(kSite) + ":443/Search.aspx?q=X")), "<p>ok</p>");

  for (const std::string url : {
           "https://www.catalog.update.microsoft.com:8443/Search.aspx?q=X",
           "http://www.catalog.update.microsoft.com/Search.aspx?q=X",
           "https://user@www.catalog.update.microsoft.com/Search.aspx?q=X",
           "https://user:secret@www.catalog.update.microsoft.com/Search.aspx?q=X",
           "https://www.catalog.update.microsoft.com/Search.aspx?q=X#top",
           "https://www.catalog.update.microsoft.com/search.aspx?q=X",
           "https://www.catalog.update.microsoft.com/Search.aspx/?q=X",
           "https://www.catalog.update.microsoft.com/DownloadDialog.aspx/x",
           "https://catalog.update.microsoft.com/Search.aspx?q=X",
           "https://www.catalog.update.microsoft.com.example.net/Search.aspx?q=X",
           "https://www.catalog.update.microsoft.com",
       }) {
    const auto answer = transport.catalog_request(get(url));
    ASSERT_FALSE(answer.has_value()) << url;
    EXPECT_EQ(answer.error().text, kUnsupportedEndpointText) << url;
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

std::string gzip(std::string_view text) {
  z_stream stream{};
  EXPECT_EQ(::deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(::deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  ::deflateEnd(&stream);
  return out;
}

ScriptedResponse with_header(ScriptedResponse response, std::string name, std::string value) {
  response.headers.emplace_back(std::move(name), std::move(value));
  return response;
}

ScriptedResponse typed(std::string type) {
  ScriptedResponse response = test::html_answer("<p>ok</p>");
  response.content_type = std::move(type);
  return response;
}

TEST_F(CatalogTransportTest, TheAnswerHeadAndBodyAreCheckedBeforeTheyAreRead) {
  const std::string ok = "<p>ok</p>";
  ScriptedResponse oversized = test::html_answer(std::string(kMaxCatalogHtmlBytes + 1, 'a'));
  ScriptedResponse cut = test::html_answer(ok);
  cut.announced_length = 100;
  struct Case {
    const char* name;
    bool search;
    ScriptedResponse response;
    std::string_view refusal;  // empty: the page is read
  };
  const Case cases[] = {
      {"redirect not followed", false, with_header({.status = 302}, "Location", "/Search.aspx"),
       "Microsoft Catalog returned HTTP 302"},
      {"429 on a detail page", false, {.status = 429}, "Microsoft Catalog returned HTTP 429"},
      {"429 on a search", true, {.status = 429}, catalog_readers::kCatalogThrottledText},
      {"server error", false, {.status = 503}, "Microsoft Catalog returned HTTP 503"},
      {"type in capitals with a charset", false, typed("TEXT/HTML ; charset=utf-8"), ""},
      {"type text/html5", false, typed("text/html5"), kNotHtmlText},
      {"type of XHTML", false, typed("application/xhtml+xml"), kNotHtmlText},
      {"type missing", false, typed(""), kNotHtmlText},
      {"type with a control byte", false, typed("text/html;\x01"), kNotHtmlText},
      {"two types", false, with_header(test::html_answer(ok), "Content-Type", "text/html"), kNotHtmlText},
      {"gzip in capitals", false, with_header(test::html_answer(gzip(ok)), "Content-Encoding", "GZIP"), ""},
      {"brotli", false, with_header(test::html_answer(ok), "Content-Encoding", "br"), kEncodingText},
      {"deflate", false, with_header(test::html_answer(ok), "Content-Encoding", "deflate"), kEncodingText},
      {"identity", false, with_header(test::html_answer(ok), "Content-Encoding", "identity"), kEncodingText},
      {"two encodings", false,
       with_header(with_header(test::html_answer(gzip(ok)), "Content-Encoding", "gzip"), "Content-Encoding", "gzip"),
       kFramingText},
      {"two lengths", false, with_header(test::html_answer(ok), "Content-Length", "9"), kFramingText},
      {"gzip with a byte after its member", false,
       with_header(test::html_answer(gzip(ok) + "x"), "Content-Encoding", "gzip"), kTrailingGzipText},
      {"not UTF-8", false, test::html_answer("<p>\xff</p>"), kNotUtf8Text},
      {"declared over 2 MiB", false, oversized, kLengthOutsideLimitText},
      {"body shorter than declared", false, cut, kIncompleteText},
  };
  for (const Case& c : cases) {
    const std::string path = c.search ? "/Search.aspx" : "/ScopedViewInline.aspx";
    server.script(path, c.response);
    CatalogClientSlot slot;
    std::atomic<bool> throttled{false};
    SearchContext context{slot, throttled};
    const auto answer =
        transport.catalog_request(get(c.search ? transport_search_url() : detail_url(), c.search ? &context : nullptr));
    if (c.refusal.empty()) {
      EXPECT_EQ(answer, ok) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().text, c.refusal) << c.name;
    }
  }
}

TEST_F(CatalogTransportTest, AChunkedBodyIsCutAtItsLimit) {
  ScriptedResponse endless = test::html_answer(std::string(65'536, 'a'));
  endless.chunked = true;
  endless.repeat = kMaxCatalogHtmlBytes / 65'536 + 1;
  server.script("/ScopedViewInline.aspx", endless);
  const auto answer = transport.catalog_request(get(detail_url()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kLengthExceededText);
}

TEST_F(CatalogTransportTest, ACancelledRequestSendsNothing) {
  server.script("/ScopedViewInline.aspx", test::html_answer("<p>ok</p>"));
  cancelled = true;
  const auto answer = transport.catalog_request(get(detail_url()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kCancelledText);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CatalogTransportTest, AThrottledSearchIsStoppedAfterPacingAndResolutionBeforeAnyByteIsSent) {
  server.script("/Search.aspx", test::html_answer("<p>ok</p>"));
  CatalogClientSlot slot;
  std::atomic<bool> throttled{true};
  SearchContext context{slot, throttled};
  const auto answer = transport.catalog_request(get(transport_search_url(), &context));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, catalog_readers::kCatalogThrottledText);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(local.lookups(), 1);
  EXPECT_TRUE((*transport.search_pacer().lock())->arrival.has_value());
}

TEST_F(CatalogTransportTest, ResolvedAddressesAreUsedForThirtySeconds) {
  server.script("/ScopedViewInline.aspx", test::html_answer("<p>ok</p>"));
  ASSERT_TRUE(transport.catalog_request(get(detail_url())));
  clock.advance(29s);
  ASSERT_TRUE(transport.catalog_request(get(detail_url())));
  EXPECT_EQ(local.lookups(), 1);
  clock.advance(2s);
  ASSERT_TRUE(transport.catalog_request(get(detail_url())));
  EXPECT_EQ(local.lookups(), 2);
}

TEST_F(CatalogTransportTest, AnAddressOutsideThePublicNetworkIsNeverContacted) {
  server.script("/ScopedViewInline.aspx", test::html_answer("<p>ok</p>"));
  local.answer({downloads::Endpoint{platform::IpAddress::v4(192, 168, 1, 10), 443}});
  const auto answer = transport.catalog_request(get(detail_url()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, downloads::kEndpointPolicyText);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CatalogTransportTest, ARefusedConnectionIsTriedOnceMore) {
  server.script("/ScopedViewInline.aspx", test::html_answer("<p>ok</p>"));
  local.refuse_connections(1);
  EXPECT_EQ(transport.catalog_request(get(detail_url())), "<p>ok</p>");
  EXPECT_EQ(server.requests().size(), 1u);

  local.refuse_connections(2);
  const auto answer = transport.catalog_request(get(detail_url()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kRequestFailedText);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CatalogTransportTest, ASearchKeepsOneConnectionUntilItsSlotIsEmptied) {
  server.script("/Search.aspx", test::html_answer("<p>ok</p>"));
  CatalogClientSlot slot;
  std::atomic<bool> throttled{false};
  SearchContext context{slot, throttled};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport.catalog_request(get(transport_search_url(), &context)));
  (*slot.lock())->reset();
  ASSERT_TRUE(transport.catalog_request(get(transport_search_url(), &context)));

  const std::vector<test::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[0].remote_port, requests[2].remote_port);
  EXPECT_NE(requests[0].remote_port, requests[3].remote_port);
}

// A detail page whose server stalls after its head, read on the clock under test.
template <typename Clock>
struct StalledDetailPage {
  test::HttpsTestServer server;
  test::LocalCatalogSite local{server};
  Clock clock;
  base::ThreadSleeper sleeper;
  CatalogTransport transport{local.site(), clock, sleeper};

  StalledDetailPage() {
    ScriptedResponse stalled = test::html_answer("<p>late</p>");
    stalled.stall = 30s;
    server.script("/ScopedViewInline.aspx", stalled);
  }
};

// Real time: the request must give up on its own.
TEST(CatalogTransportTiming, AStalledBodyEndsAtTheDeadlineOrOnCancel) {
  StalledDetailPage<base::SystemMonotonicClock> page;
  std::atomic<bool> cancelled{false};
  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = page.transport.catalog_request(
      CatalogRequest{.url = detail_url(), .deadline = page.clock.now() + 300ms, .cancelled = cancelled});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().text, kTimedOutText);

  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancelled = true;
  });
  const auto stopped = page.transport.catalog_request(
      CatalogRequest{.url = detail_url(), .deadline = page.clock.now() + 60s, .cancelled = cancelled});
  canceller.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text, kCancelledText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The client's clock may reach the deadline before ours does; a clock that stands still shows it.
TEST(CatalogTransportTiming, TheClientsTimeOutOfAStalledBodyIsTheDeadlinesTimeOut) {
  StalledDetailPage<base::ManualClock> page;
  std::atomic<bool> cancelled{false};
  const auto answer = page.transport.catalog_request(
      CatalogRequest{.url = detail_url(), .deadline = page.clock.now() + 300ms, .cancelled = cancelled});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kTimedOutText);
  EXPECT_EQ(answer.error().kind, ErrorKind::timed_out);
}

TEST(CatalogPacer, TwentyStartAtOnceThenOnePerInterval) {
  base::ManualClock clock;
  std::atomic<bool> cancelled{false};
  CatalogPacer pacer(PacerState{kSearchPacerInterval, kSearchPacerBurst, std::nullopt});
  const auto deadline = clock.now() + 60s;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(wait_for_pacer(pacer, deadline, cancelled, clock, clock));
  EXPECT_EQ(clock.now(), 0ns + std::chrono::seconds(0));
  ASSERT_TRUE(wait_for_pacer(pacer, deadline, cancelled, clock, clock));
  EXPECT_EQ(clock.now(), 100ms);
  ASSERT_TRUE(wait_for_pacer(pacer, deadline, cancelled, clock, clock));
  EXPECT_EQ(clock.now(), 200ms);
}

TEST(CatalogPacer, ASendTimePastTheDeadlineFailsAtOnceAndReservesNothing) {
  base::ManualClock clock;
  std::atomic<bool> cancelled{false};
  CatalogPacer pacer(PacerState{kSlowPacerInterval, kSlowPacerBurst, std::nullopt});
  ASSERT_TRUE(wait_for_pacer(pacer, clock.now() + 60s, cancelled, clock, clock));
  const auto refused = wait_for_pacer(pacer, clock.now() + 500ms, cancelled, clock, clock);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kTimedOutText);
  EXPECT_EQ(clock.now(), 0ns);
  ASSERT_TRUE(wait_for_pacer(pacer, clock.now() + 60s, cancelled, clock, clock));
  EXPECT_EQ(clock.now(), 1s);

  cancelled = true;
  const auto stopped = wait_for_pacer(pacer, clock.now() + 60s, cancelled, clock, clock);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text, kCancelledText);
}

TEST(CatalogBody, ContentLengthIsDigitsWithAnOptionalPlus) {
  EXPECT_EQ(parse_content_length("+512"), 512u);
  EXPECT_EQ(parse_content_length("0"), 0u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), 18'446'744'073'709'551'615u);
  for (const std::string_view bad : {"", " 512", "512 ", "-1", "+", "1e3", "18446744073709551616", "5\x7f"}) {
    const auto parsed = parse_content_length(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().text, kInvalidLengthText) << bad;
  }
}

TEST(CatalogBody, BodiesAreBoundedAndDecoded) {
  base::ManualClock clock;
  std::atomic<bool> cancelled{false};
  const std::string page = "<html>é</html>";
  const std::string over_limit(kMaxCatalogHtmlBytes + 1, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> declared;
    bool gzip;
    std::string_view refusal;  // empty: decodes to `page`
  };
  const Case cases[] = {
      {"plain", page, page.size(), false, ""},
      {"plain without a length", page, std::nullopt, false, ""},
      {"gzip", gzip(page), std::nullopt, true, ""},
      {"fewer bytes than declared", page, page.size() + 1, false, kEmptyOrTruncatedText},
      {"no bytes", "", std::nullopt, false, kEmptyOrTruncatedText},
      {"more bytes than declared", page, page.size() - 1, false, kLengthExceededText},
      {"declared 0", page, 0, false, kLengthOutsideLimitText},
      {"declared over 2 MiB", page, kMaxCatalogHtmlBytes + 1, false, kLengthOutsideLimitText},
      {"over 2 MiB received", over_limit, std::nullopt, false, kLengthExceededText},
      {"not UTF-8", "<p>\xc3</p>", std::nullopt, false, kNotUtf8Text},
      {"gzip and a byte more", gzip(page) + "x", std::nullopt, true, kTrailingGzipText},
      {"gzip of over 2 MiB", gzip(over_limit), std::nullopt, true, kLengthExceededText},
      {"gzip of nothing", gzip(""), std::nullopt, true, kEmptyOrTruncatedText},
      {"gzip cut short", gzip(page).substr(0, 12), std::nullopt, true, kIncompleteText},
      {"gzip checksum wrong", gzip(page).replace(gzip(page).size() - 6, 1, "\x01"), std::nullopt, true,
       kIncompleteText},
      {"not gzip", page, std::nullopt, true, kIncompleteText},
      {"gzip of bytes that are not UTF-8", gzip("\xff"), std::nullopt, true, kNotUtf8Text},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_catalog_body(c.bytes, c.declared, c.gzip, clock.now() + 1s, cancelled, clock);
    if (c.refusal.empty()) {
      EXPECT_EQ(decoded, page) << c.name;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error().text, c.refusal) << c.name;
    }
  }
  cancelled = true;
  const auto stopped = decode_catalog_body(page, std::nullopt, false, clock.now() + 1s, cancelled, clock);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text, kCancelledText);
}

}  // namespace
}  // namespace quillet::catalog_web
