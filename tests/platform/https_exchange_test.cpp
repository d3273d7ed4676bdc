/*
 * Exercises https_exchange against servers started in the test process, comparing what the server
 * logged with what the receiver was handed. A test scripts an answer for a path, shapes a request
 * and runs the exchange with a Recorder, which keeps the head and body and can end the exchange
 * early. The request log grows through a test, so checks count from a size taken beforehand.
 * Connection reuse is read from the client's port in that log: requests sharing a port came over
 * one connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

// Both texts are compared in full with the error's text, so a change of wording in the exchange
// has to be made here too.
constexpr std::string_view kBadHeaderText = "A request header has no name or holds a line break.";
constexpr std::string_view kTimedOutText = "The exchange with the server ran past its time limit.";
// A name the test authority's certificate covers; a second one shows a connection kept per host.
const std::string kHost = "dl.dell.com";
const std::string kOtherHost = "ftp.hp.com";
const IpAddress kLoopback = IpAddress::v4(127, 0, 0, 1);
// Long enough that only the exchange's own end can cut it short; the server cuts it at its stop.
constexpr auto kLongStall = std::chrono::milliseconds(30s);

// Keeps what the exchange hands over, and ends it where the test says.
class Recorder final : public HttpsReceiver {
 public:
  // Returning false ends the exchange, so a test that sets stop_on_head gets this head and then no
  // body.
  bool on_head(const HttpsResponseHead& received) override {
    ++heads;
    head = received;
    return !stop_on_head;
  }
  // The piece is appended before the flag is looked at, so the piece that ends the exchange is
  // still kept. The explicit size lets bytes of zero through.
  bool on_body(std::span<const std::byte> piece) override {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return !stop_on_body;
  }
  // An empty stop_waiting means go on. It is tested first because calling an empty std::function
  // throws. The sense is turned round: stop_waiting returns true to stop, while keep_going returns
  // false.
  bool keep_going() override { return !stop_waiting || !stop_waiting(); }

  // The flags and stop_waiting are to be set before the exchange starts; left alone, they let it
  // run to its end.
  bool stop_on_head = false;
  bool stop_on_body = false;
  std::function<bool()> stop_waiting{};
  int heads = 0;
  HttpsResponseHead head{};
  std::string body{};
};

// GoogleTest builds a new fixture for each test, so the server's scripts and request log start
// afresh and no test depends on another.
class HttpsExchangeTest : public ::testing::Test {
 protected:
  // The URL and host carry a public name, while the pinned address and connect port lead to the
  // local server. Its ca_file lets the certificate be checked against that name.
  HttpsRequest request_to(const test::HttpsTestServer& server, const std::string& path,
                          const std::string& host = kHost) const {
    return HttpsRequest{.url = "https://" + host + path,
                        .host = host,
                        .pinned_addresses = {kLoopback},
                        .connect_port = server.port(),
                        .ca_file = server.ca_file(),
                        .user_agent = "Quillet-Test/1",
                        .connect_timeout = 10s,
                        .total_timeout = 60s};
  }
  HttpsRequest request(const std::string& path) const { return request_to(server_, path); }

  // Each call makes a separate pool. A test of reuse must hold on to one and set it on every
  // request that is to share connections.
  std::shared_ptr<HttpsConnectionPool> pool() const { return make_https_connection_pool(4, 60s).value(); }

  test::HttpsTestServer server_;
};

// The comparison is exact, so the name must be given in lower case. Repeated headers come back one
// by one in logged order, and a missing header gives an empty vector, which lets tests check
// absence as well.
std::vector<std::string> values_of(const test::LoggedRequest& logged, const std::string& lower_name) {
  std::vector<std::string> found;
  for (const auto& [name, value] : logged.headers) {
    if (name == lower_name) found.push_back(value);
  }
  return found;
}

TEST_F(HttpsExchangeTest, WritesTheRequestTheCallerDescribes) {
  server_.script("/drivers/list", test::ScriptedResponse{.body = "ok"});
  // shape alters a request that is otherwise ready to send, and check reads what the server logged
  // for it, so a case states just its own difference.
  struct Case {
    std::string label;
    std::function<void(HttpsRequest&)> shape;
    std::function<void(const test::LoggedRequest&)> check;
  };
  const std::vector<Case> cases{
      {"a GET with its path and query",
       [](HttpsRequest& r) { r.url = "https://" + kHost + "/drivers/list?model=Latitude%205420&page=2#part"; },
       [](const test::LoggedRequest& logged) {
         EXPECT_EQ(logged.method, "GET");
         EXPECT_EQ(logged.path, "/drivers/list");
         // The server's view is decoded, so %20 arrives as a space, and the fragment after # must
         // not be sent. A multimap sorts by key, so this doesn't check the order of the two
         // parameters.
         EXPECT_EQ(logged.query, (std::multimap<std::string, std::string>{{"model", "Latitude 5420"}, {"page", "2"}}));
         EXPECT_EQ(logged.host, kHost);
         EXPECT_EQ(logged.user_agent, "Quillet-Test/1");
         EXPECT_EQ(values_of(logged, "accept"), std::vector<std::string>{"*/*"});
         EXPECT_TRUE(values_of(logged, "content-length").empty());
         EXPECT_TRUE(logged.body.empty());
       }},
      {"the usual port left out of Host", [](HttpsRequest& r) { r.url = "https://" + kHost + ":443/drivers/list"; },
       [](const test::LoggedRequest& logged) {
         // The raw header is read here, so a trailing :443 would fail the comparison.
         EXPECT_EQ(values_of(logged, "host"), std::vector<std::string>{kHost});
       }},
      // The connection still goes to the connect port, whatever port the address names.
      {"another port named in Host", [](HttpsRequest& r) { r.url = "https://" + kHost + ":8443/drivers/list"; },
       [](const test::LoggedRequest& logged) {
         EXPECT_EQ(values_of(logged, "host"), std::vector<std::string>{kHost + ":8443"});
       }},
      {"the caller's Accept instead of the usual one",
       [](HttpsRequest& r) {
         r.headers = {{"accept", "application/json"}};
       },
       [](const test::LoggedRequest& logged) {
         EXPECT_EQ(values_of(logged, "accept"), std::vector<std::string>{"application/json"});
       }},
      {"the caller's headers in their order",
       [](HttpsRequest& r) {
         r.headers = {{"X-Tag", "second"}, {"Accept-Language", "en-US"}, {"X-Tag", "first"}, {"X-Tag", "third"}};
       },
       [](const test::LoggedRequest& logged) {
         // The values come back as second, first, third: neither sorted nor merged into one line.
         EXPECT_EQ(values_of(logged, "x-tag"), (std::vector<std::string>{"second", "first", "third"}));
         EXPECT_EQ(values_of(logged, "accept-language"), std::vector<std::string>{"en-US"});
         // Headers of other names leave the default Accept in place; the case above shows that a
         // lower-case accept from the caller replaces it.
         EXPECT_EQ(values_of(logged, "accept"), std::vector<std::string>{"*/*"});
       }},
      {"no User-Agent when it is empty", [](HttpsRequest& r) { r.user_agent.clear(); },
       [](const test::LoggedRequest& logged) { EXPECT_TRUE(values_of(logged, "user-agent").empty()); }},
      {"a POST with its exact body",
       [](HttpsRequest& r) { r.post_body = std::string("name=a&b\r\n\r\nGET / HTTP/1.1\r\n\0end", 32); },
       [](const test::LoggedRequest& logged) {
         EXPECT_EQ(logged.method, "POST");
         // The length of 32 is given because the text holds a zero byte: built from the bare
         // literal, the string would end after 28 bytes and lose the zero and "end". The blank
         // line and the request-like text inside must arrive as plain body.
         EXPECT_EQ(logged.body, std::string("name=a&b\r\n\r\nGET / HTTP/1.1\r\n\0end", 32));
         EXPECT_EQ(values_of(logged, "content-length"), std::vector<std::string>{"32"});
       }},
      {"an empty POST", [](HttpsRequest& r) { r.post_body = std::string(); },
       [](const test::LoggedRequest& logged) {
         // Setting post_body to an empty string still makes a POST with a length of 0; leaving it
         // unset gives the GET of the first case.
         EXPECT_EQ(logged.method, "POST");
         EXPECT_TRUE(logged.body.empty());
         EXPECT_EQ(values_of(logged, "content-length"), std::vector<std::string>{"0"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = server_.requests().size();
    HttpsRequest shaped = request("/drivers/list");
    c.shape(shaped);
    Recorder receiver;
    const auto outcome = https_exchange(shaped, receiver);
    // The outcome may be read with * only when it holds a value, so a failure here ends the whole
    // test and the later cases don't run.
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(*outcome, HttpsOutcome::completed);
    EXPECT_EQ(receiver.body, "ok");
    const std::vector<test::LoggedRequest> logged = server_.requests();
    // Exactly one new entry means the exchange sent the request once, and that back() is the
    // request of this case.
    ASSERT_EQ(logged.size(), before + 1);
    c.check(logged.back());
  }
}

TEST_F(HttpsExchangeTest, RefusesAHeaderThatCouldStartAnotherWithoutSendingAnything) {
  server_.script("/x", test::ScriptedResponse{.body = "ok"});
  struct Case {
    std::string label;
    std::function<void(HttpsRequest&)> shape;
  };
  const std::vector<Case> cases{
      {"CR LF in a value",
       [](HttpsRequest& r) {
         r.headers = {{"X-Name", "a\r\nX-Injected: 1"}};
       }},
      {"a lone LF in a value",
       [](HttpsRequest& r) {
         // Some servers accept a lone LF as the end of a line, so it must be refused just as CR LF
         // is.
         r.headers = {{"X-Name", "a\nX-Injected: 1"}};
       }},
      {"a lone CR in a value",
       [](HttpsRequest& r) {
         r.headers = {{"X-Name", "a\rb"}};
       }},
      {"CR LF in a name",
       [](HttpsRequest& r) {
         r.headers = {{"X-Name\r\nX-Injected", "1"}};
       }},
      {"a colon in a name",
       [](HttpsRequest& r) {
         r.headers = {{"X-Name: a\r\nX", "1"}};
       }},
      {"a colon alone in a name",
       [](HttpsRequest& r) {
         // Written out, this would be "X-Name:a: 1", which a server reads as the header X-Name
         // with the value "a: 1".
         r.headers = {{"X-Name:a", "1"}};
       }},
      {"an empty name",
       [](HttpsRequest& r) {
         r.headers = {{"", "1"}};
       }},
      {"a bad header after good ones",
       [](HttpsRequest& r) {
         // The bad header comes second, so a check that looked at the first alone would miss it.
         r.headers = {{"X-Good", "1"}, {"X-Bad", "\r\n"}};
       }},
      {"CR LF in the user agent", [](HttpsRequest& r) { r.user_agent = "Agent\r\nX-Injected: 1"; }},
      {"CR LF in a POST's header",
       [](HttpsRequest& r) {
         r.post_body = "body";
         // The blank line inside this value would end the head early and leave the rest to be read
         // as a second request.
         r.headers = {{"Content-Type", "text/plain\r\n\r\nGET /other HTTP/1.1"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpsRequest shaped = request("/x");
    c.shape(shaped);
    Recorder receiver;
    const auto outcome = https_exchange(shaped, receiver);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), (Error{std::string(kBadHeaderText), ErrorKind::invalid, 0}));
    EXPECT_EQ(receiver.heads, 0);
  }
  // Checked once after the loop, as no case may add to the log; a single request sent by any of
  // them shows up here.
  EXPECT_TRUE(server_.requests().empty());
}

// Plain HTTP is spoken only for a request that allows it, as for a revocation
// list, which carries its own signature; any other is refused before a connection.
TEST_F(HttpsExchangeTest, SpeaksPlainHttpOnlyWhereTheRequestAllowsIt) {
  test::HttpTestServer plain;
  plain.serve("/list.crl", "list bytes");
  // Built by hand because request() writes an https address and points at the other server.
  HttpsRequest shaped{.url = plain.url("/list.crl"),
                      .host = "127.0.0.1",
                      .pinned_addresses = {kLoopback},
                      .connect_port = plain.port(),
                      .connect_timeout = 10s,
                      .total_timeout = 60s};
  Recorder refused;
  const auto outcome = https_exchange(shaped, refused);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "The address is not an absolute https address.");
  EXPECT_TRUE(plain.requested().empty());

  // Nothing but this flag changes between the two exchanges, so it alone accounts for the
  // different result.
  shaped.plain_http_allowed = true;
  Recorder receiver;
  const auto allowed = https_exchange(shaped, receiver);
  ASSERT_TRUE(allowed) << allowed.error().text;
  EXPECT_EQ(*allowed, HttpsOutcome::completed);
  EXPECT_EQ(receiver.head.status, 200);
  EXPECT_EQ(receiver.body, "list bytes");
  // One entry after both exchanges shows that the refused one left no request behind.
  EXPECT_EQ(plain.requested(), std::vector<std::string>{"/list.crl"});
}

TEST_F(HttpsExchangeTest, HandsOverTheAnswerAsTheServerSentIt) {
  const std::string piece = "0123456789abcdef";
  // Several receive calls and several pieces of the body each.
  constexpr std::uint64_t kRepeat = 20'000;
  // The expected body is 16 bytes taken 20,000 times, 320,000 bytes in all, the same for both ways
  // of framing it.
  std::string whole;
  for (std::uint64_t i = 0; i < kRepeat; ++i) whole += piece;
  server_.script("/length", test::ScriptedResponse{.status = 203,
                                                   .headers = {{"X-Answer", "one"}},
                                                   .content_type = "text/plain",
                                                   .body = piece,
                                                   .repeat = kRepeat});
  server_.script("/chunked", test::ScriptedResponse{.status = 203,
                                                    .headers = {{"X-Answer", "one"}},
                                                    .content_type = "text/plain",
                                                    .body = piece,
                                                    .repeat = kRepeat,
                                                    .chunked = true});
  for (const char* path : {"/length", "/chunked"}) {
    SCOPED_TRACE(path);
    const HttpsRequest sent = request(std::string(path) + "?q=1");
    Recorder receiver;
    const auto outcome = https_exchange(sent, receiver);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(*outcome, HttpsOutcome::completed);
    EXPECT_EQ(receiver.heads, 1);
    EXPECT_EQ(receiver.head.status, 203);
    // The server sent X-Answer and the lookup asks for x-answer, so values() has to ignore case.
    EXPECT_EQ(receiver.head.values("x-answer"), std::vector<std::string_view>{"one"});
    EXPECT_EQ(receiver.head.values("Content-Type"), std::vector<std::string_view>{"text/plain"});
    EXPECT_EQ(receiver.head.url, sent.url);
    // The remote address is the one really connected to, not one derived from the host in the URL.
    EXPECT_EQ(receiver.head.remote, (SocketAddress{kLoopback, server_.port()}));
    EXPECT_EQ(receiver.body.size(), whole.size());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both long bodies; the size
    // check above gives the useful number.
    EXPECT_TRUE(receiver.body == whole);
  }
}

TEST_F(HttpsExchangeTest, StopsWhenTheReceiverSaysSo) {
  server_.script("/long", test::ScriptedResponse{.body = "0123456789abcdef", .repeat = 20'000});
  server_.script("/stalled", test::ScriptedResponse{.body = "late", .stall = kLongStall});
  {
    SCOPED_TRACE("at the head");
    Recorder receiver;
    receiver.stop_on_head = true;
    // A stop asked for by the receiver is a successful result holding stopped, not an error, so
    // comparing with the value is enough.
    EXPECT_EQ(https_exchange(request("/long"), receiver), HttpsOutcome::stopped);
    EXPECT_EQ(receiver.heads, 1);
    EXPECT_TRUE(receiver.body.empty());
  }
  {
    SCOPED_TRACE("at the first piece of the body");
    Recorder receiver;
    receiver.stop_on_body = true;
    EXPECT_EQ(https_exchange(request("/long"), receiver), HttpsOutcome::stopped);
    EXPECT_FALSE(receiver.body.empty());
    // One piece at most may arrive, far less than the 320,000 bytes scripted, so the exchange
    // can't have carried on after the false.
    EXPECT_LE(receiver.body.size(), kHttpsBodyPieceBytes);
  }
  {
    SCOPED_TRACE("while the answer stalls");
    Recorder receiver;
    const std::size_t before = server_.requests().size();
    // Stops once the server has the request, so the wait is on its answer.
    receiver.stop_waiting = [this, before] { return server_.requests().size() > before; };
    EXPECT_EQ(https_exchange(request("/stalled"), receiver), HttpsOutcome::stopped);
    EXPECT_TRUE(receiver.body.empty());
  }
  {
    SCOPED_TRACE("while the connection is made");
    Recorder receiver;
    const std::size_t before = server_.requests().size();
    // Says stop from the first time it is asked, so the exchange must end before any request
    // reaches the server.
    receiver.stop_waiting = [] { return true; };
    EXPECT_EQ(https_exchange(request("/long"), receiver), HttpsOutcome::stopped);
    EXPECT_EQ(receiver.heads, 0);
    EXPECT_EQ(server_.requests().size(), before);
  }
}

TEST_F(HttpsExchangeTest, EndsAStalledAnswerAtTheTimeLimit) {
  server_.script("/stalled", test::ScriptedResponse{.body = "late", .stall = kLongStall});
  HttpsRequest stalled = request("/stalled");
  // Far below the 30 s stall and the 10 s connect limit, so the total limit is what ends this
  // exchange.
  stalled.total_timeout = 300ms;
  Recorder receiver;
  const auto outcome = https_exchange(stalled, receiver);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::timed_out);
  EXPECT_EQ(outcome.error().text, kTimedOutText);
  EXPECT_TRUE(receiver.body.empty());
}

// The client's port of each request the server logged, in order.
std::vector<int> ports_of(const test::HttpsTestServer& server) {
  std::vector<int> ports;
  for (const test::LoggedRequest& logged : server.requests()) ports.push_back(logged.remote_port);
  return ports;
}

TEST_F(HttpsExchangeTest, KeepsAConnectionOnlyAfterAWholeAnswerThatAllowsIt) {
  server_.script("/ok", test::ScriptedResponse{.body = "ok"});
  server_.script("/chunked", test::ScriptedResponse{.body = "ok", .chunked = true});
  server_.script("/close", test::ScriptedResponse{.headers = {{"Connection", "close"}}, .body = "ok"});
  // The connection closes after 4 of the 10 body bytes, so the answer stays incomplete.
  server_.script("/cut", test::ScriptedResponse{.body = "0123456789", .close_after = 4});
  server_.script("/stalled", test::ScriptedResponse{.body = "late", .stall = kLongStall});
  struct Case {
    std::string first_path;
    bool stop_on_head = false;
    bool first_completes = true;
    bool reused = false;
  };
  const std::vector<Case> cases{
      {.first_path = "/ok", .reused = true},
      {.first_path = "/chunked", .reused = true},
      {.first_path = "/close", .reused = false},
      {.first_path = "/cut", .first_completes = false, .reused = false},
      // Its body would still come: the next request must not read it as its answer.
      {.first_path = "/stalled", .stop_on_head = true, .first_completes = false, .reused = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_path);
    // A new pool for each case keeps a connection left by an earlier case from being taken for
    // reuse.
    const auto shared = pool();
    HttpsRequest first = request(c.first_path);
    first.pool = shared;
    Recorder first_receiver;
    first_receiver.stop_on_head = c.stop_on_head;
    const auto first_outcome = https_exchange(first, first_receiver);
    // An error and a stop both count as not completing, so the case needn't say which one it
    // expects.
    EXPECT_EQ(first_outcome.has_value() && *first_outcome == HttpsOutcome::completed, c.first_completes);
    // Taken after the first exchange, so the one entry added later belongs to the second request.
    const std::size_t before = server_.requests().size();

    HttpsRequest second = request("/ok");
    second.pool = shared;
    Recorder second_receiver;
    const auto second_outcome = https_exchange(second, second_receiver);
    ASSERT_TRUE(second_outcome) << second_outcome.error().text;
    EXPECT_EQ(*second_outcome, HttpsOutcome::completed);
    EXPECT_EQ(second_receiver.head.status, 200);
    EXPECT_EQ(second_receiver.body, "ok");
    const std::vector<int> ports = ports_of(server_);
    ASSERT_EQ(ports.size(), before + 1);
    // The last two entries are this case's first and second request. Equal ports mean the second
    // went over the kept connection, and different ports mean a new one was opened.
    EXPECT_EQ(ports[ports.size() - 2] == ports.back(), c.reused);
  }
}

TEST_F(HttpsExchangeTest, GivesAPooledConnectionOnlyToTheSameHostAndPort) {
  server_.script("/ok", test::ScriptedResponse{.body = "ok"});
  // Listens on its own port and answers with a different body, so the body tells which server was
  // reached.
  test::HttpsTestServer second_server;
  second_server.script("/ok", test::ScriptedResponse{.body = "second"});
  const auto shared = pool();
  // Takes the request by value, so setting the pool leaves the caller's copy alone. It uses EXPECT
  // because a fatal ASSERT returns nothing and can't stand in a lambda that returns a string.
  const auto exchange = [&shared](HttpsRequest sent) {
    sent.pool = shared;
    Recorder receiver;
    const auto outcome = https_exchange(sent, receiver);
    EXPECT_TRUE(outcome && *outcome == HttpsOutcome::completed);
    return receiver.body;
  };
  EXPECT_EQ(exchange(request("/ok")), "ok");
  EXPECT_EQ(exchange(request_to(second_server, "/ok")), "second");
  // Same address and port as the first request but another host, so the idle connection already in
  // the pool must not be used.
  EXPECT_EQ(exchange(request_to(server_, "/ok", kOtherHost)), "ok");
  EXPECT_EQ(second_server.requests().size(), 1u);
  const std::vector<int> ports = ports_of(server_);
  // Guards the two index reads below; only the first and third exchanges went to this server.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
  // Each host's connection stayed in the pool for that host.
  EXPECT_EQ(exchange(request("/ok")), "ok");
  EXPECT_EQ(exchange(request_to(second_server, "/ok")), "second");
  // The log of server_ now reads kHost, kOtherHost, kHost, so entry 2 must share its port with
  // entry 0, although another host's connection was pooled in between.
  EXPECT_EQ(ports_of(server_).at(2), ports[0]);
  EXPECT_EQ(ports_of(second_server).at(0), ports_of(second_server).at(1));
}

}  // namespace
}  // namespace quillet::platform
