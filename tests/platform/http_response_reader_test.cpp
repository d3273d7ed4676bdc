/*
 * Drives an incremental HTTP/1 response reader with literal answers and checks what it hands to
 * its listener, how many bytes it takes and when it stops. Answers are mostly fed through one
 * helper that cuts them at given offsets and condenses the outcome into a comparable value, so the
 * same answer can be read whole and in pieces. Tables hold the accepted and the refused answers.
 * The later tests call the reader directly to look at its state after a failure, a stop or a
 * completed answer.
 */
#include "platform/linux/http_response_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace quillet::platform {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using State = HttpResponseReader::State;

// Copies of the reader's messages, spelled out here so that a change of wording fails the tests.
constexpr std::string_view kNoStatusLine = "The server's answer does not begin with an HTTP/1 status line.";
constexpr std::string_view kHeadTooLong = "The server's answer has a head longer than is accepted.";
constexpr std::string_view kTooManyHeaders = "The server sent more response headers than are accepted.";
constexpr std::string_view kLengthNotNumber = "The server's answer gives its body a length that is not a number.";
constexpr std::string_view kSeveralLengths = "The server's answer gives its body more than one length.";
constexpr std::string_view kMalformedChunks = "The server's answer frames its body in malformed chunks.";
constexpr std::string_view kClosedEarly = "The connection closed before the server's answer was complete.";

// The span borrows the text, so the text must outlive the call that reads it.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// Keeps what the reader hands over, and ends the reading when told to.
class Recorder final : public HttpResponseListener {
 public:
  // Copies the head, so the headers can still be read after the call. Returning false asks the
  // reader to stop.
  bool on_head(const HttpResponseStart& head) override {
    ++heads;
    start = head;
    return !stop_on_head;
  }

  // May run several times for one answer, since a body arrives in as many pieces as the slices and
  // chunks make of it. Appending makes the result independent of that.
  bool on_body(std::span<const std::byte> slice) override {
    ++body_calls;
    body.append(reinterpret_cast<const char*>(slice.data()), slice.size());
    return !stop_on_body;
  }

  bool stop_on_head = false;
  bool stop_on_body = false;
  int heads = 0;
  int body_calls = 0;
  HttpResponseStart start{};
  std::string body{};
};

// What one reading of an answer came to, whatever slices it arrived in.
struct Reading {
  std::optional<Error> failure{};
  // The sum over the successful take calls. A call that fails returns an error instead of a count
  // and so adds nothing.
  std::size_t consumed = 0;
  State state = State::head;
  bool reusable = false;
  int heads = 0;
  int status = 0;
  int minor_version = 0;
  Headers headers{};
  std::string body{};
};

// Feeds `answer` cut at `cuts` (ascending offsets), then reports the close when asked. Once the
// reader takes fewer bytes than given the answer has ended, and the rest is never offered.
Reading read(std::string_view answer, const std::vector<std::size_t>& cuts, bool close) {
  HttpResponseReader reader;
  Recorder recorder;
  Reading reading;
  std::size_t from = 0;
  // The end of the answer is added as a last cut, so an empty list of cuts means one slice with
  // everything. A cut at 0 or at the full size gives an empty slice, which the reader has to
  // accept too.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(answer.size());
  for (const std::size_t end : ends) {
    const std::string_view slice = answer.substr(from, end - from);
    const auto taken = reader.take(bytes_of(slice), recorder);
    // A failure ends the feeding here, and the close is then not reported either, so the first
    // error is the one kept.
    if (!taken) {
      reading.failure = taken.error();
      break;
    }
    EXPECT_LE(*taken, slice.size());
    reading.consumed += *taken;
    if (*taken < slice.size()) break;
    from = end;
  }
  // A body without a length or chunks ends only with the connection, so for those answers this
  // call is what completes the reading.
  if (close && !reading.failure) {
    const auto closed = reader.take_close();
    if (!closed) reading.failure = closed.error();
  }
  // Read after the close has been reported, because the close can still change the state.
  reading.state = reader.state();
  reading.reusable = reader.connection_reusable();
  reading.heads = recorder.heads;
  reading.status = recorder.start.status;
  reading.minor_version = recorder.start.minor_version;
  reading.headers = recorder.start.headers;
  reading.body = recorder.body;
  return reading;
}

// Compares field by field, so that a mismatch names the field, and the trace set by the caller
// names the split.
void expect_same(const Reading& actual, const Reading& expected) {
  EXPECT_EQ(actual.failure, expected.failure);
  EXPECT_EQ(actual.consumed, expected.consumed);
  EXPECT_EQ(actual.state, expected.state);
  EXPECT_EQ(actual.reusable, expected.reusable);
  EXPECT_EQ(actual.heads, expected.heads);
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.minor_version, expected.minor_version);
  EXPECT_EQ(actual.headers, expected.headers);
  EXPECT_EQ(actual.body, expected.body);
}

// The answer at once, byte by byte, and in two slices cut at every offset (small answers
// only: that loop is quadratic) must all read the same: a line or a chunk cut anywhere is one
// line or one chunk.
void expect_every_split_reads(std::string_view answer, bool close, const Reading& expected) {
  {
    SCOPED_TRACE("at once");
    expect_same(read(answer, {}, close), expected);
  }
  {
    SCOPED_TRACE("byte by byte");
    std::vector<std::size_t> cuts;
    // Starts at 1 because a cut at 0 would add an empty slice. An answer of 3 bytes is cut at 1
    // and 2 and arrives as three slices of one byte.
    for (std::size_t at = 1; at < answer.size(); ++at) cuts.push_back(at);
    expect_same(read(answer, cuts, close), expected);
  }
  if (answer.size() > 4'096) return;
  // Both ends are included, so the two extreme passes offer an empty slice before or after the
  // whole answer.
  for (std::size_t at = 0; at <= answer.size(); ++at) {
    SCOPED_TRACE("cut at " + std::to_string(at));
    expect_same(read(answer, {at}, close), expected);
  }
}

// One answer the reader must accept, with what it should make of it. The expected head count and
// final state are the same for the whole table, so the test sets them itself.
struct AnswerCase {
  const char* name;
  std::string answer;
  // Whether the connection closes after the answer.
  bool close;
  int status;
  // In order of arrival, with the names in the case they were sent and repeated names kept apart.
  Headers headers;
  // The body after the framing is removed, so chunk sizes, extensions and trailers do not appear
  // in it.
  std::string body;
  // Bytes left over after the answer, which belong to whatever comes next.
  std::size_t left_over;
  // True asks for a complete answer with a known end, HTTP/1.1, no request to close, and no length
  // given beside a transfer coding.
  bool reusable;
  int minor_version = 1;
};

// The framing decides where an answer ends. Chunks of 5, 7 and A (hexadecimal, so 10) bytes give a
// body of 22. A coding that does not end in chunked runs to the close, even if the body looks like
// a chunk. Status 204 has no body, and neither has 304, although its length says 42, so the "next"
// after it is left over.
std::vector<AnswerCase> answer_cases() {
  // Folded lines are joined with a single space and lose their outer blanks, so three lines become
  // "first second third". Lines without a colon or without a name are dropped, not refused. A
  // left_over of 17 is the next status line, "HTTP/1.1 200 OK" and its line end; 12 is "HTTP/1.1
  // 404".
  return {
      {"a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       false,
       200,
       {{"Content-Length", "5"}},
       "hello",
       0,
       true},
      {"a length, then the next answer",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 404",
       false,
       200,
       {{"Content-Length", "5"}},
       "hello",
       12,
       true},
      {"two equal lengths in a list",
       "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc",
       false,
       200,
       {{"Content-Length", "3, 3"}},
       "abc",
       0,
       true},
      {"two equal length headers",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
       false,
       200,
       {{"Content-Length", "3"}, {"content-length", "3"}},
       "abc",
       0,
       true},
      {"chunks with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=value\r\nhello\r\n"
       "7 ; a=\"b;c\"\r\n, world\r\n"
       "A\r\n0123456789\r\n"
       "0;last\r\nX-Digest: abc\r\nX-More: def\r\n\r\n"
       "HTTP/1.1 200 OK\r\n",
       false,
       200,
       {{"Transfer-Encoding", "chunked"}},
       "hello, world0123456789",
       17,
       true},
      {"chunks without trailers, then the next answer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nX",
       false,
       200,
       {{"Transfer-Encoding", "chunked"}},
       "abc",
       1,
       true},
      {"chunks, though a length is given too: the connection is not used again",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false,
       200,
       {{"Content-Length", "100"}, {"Transfer-Encoding", "gzip, Chunked"}},
       "ok",
       0,
       false},
      {"a coding after a length, with what looks like the next answer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\ncontent-length: 0\r\n\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n",
       false,
       200,
       {{"Transfer-Encoding", "chunked"}, {"content-length", "0"}},
       "",
       17,
       false},
      {"a body run to the close",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of\r\n\r\nit",
       true,
       200,
       {{"Content-Type", "text/plain"}},
       "all of\r\n\r\nit",
       0,
       false},
      {"a coding that is not chunked last runs to the close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc",
       true,
       200,
       {{"Transfer-Encoding", "chunked, gzip"}},
       "3\r\nabc",
       0,
       false},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n", false, 204, {}, "", 17, true},
      {"not modified, with the length it would have",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 42\r\n\r\nnext",
       false,
       304,
       {{"Content-Length", "42"}},
       "",
       4,
       true},
      {"a zero length",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nnext",
       false,
       200,
       {{"Content-Length", "0"}},
       "",
       4,
       true},
      {"interim answers passed over",
       "HTTP/1.1 100 Continue\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       false,
       201,
       {{"Content-Length", "2"}},
       "ok",
       0,
       true},
      {"folded lines",
       "HTTP/1.1 200 OK\r\nX-Long: first\r\n  second \r\n\tthird\r\nContent-Length: 0\r\n\r\n",
       false,
       200,
       {{"X-Long", "first second third"}, {"Content-Length", "0"}},
       "",
       0,
       true},
      {"lines that name nothing",
       "HTTP/1.1 200 OK\r\nnot a header\r\n: nameless\r\nContent-Length: 1\r\n\r\nx",
       false,
       200,
       {{"Content-Length", "1"}},
       "x",
       0,
       true},
      {"line feeds alone",
       "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc",
       false,
       200,
       {{"Content-Length", "3"}},
       "abc",
       0,
       true},
      {"chunks with line feeds alone",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n",
       false,
       200,
       {{"Transfer-Encoding", "chunked"}},
       "abc",
       0,
       true},
      {"a stray blank line first",
       "\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       false,
       200,
       {{"Content-Length", "1"}},
       "x",
       0,
       true},
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false, 200, {{"Content-Length", "1"}}, "x", 0, true},
      {"blanks around names and values",
       "HTTP/1.1 200 OK\r\nContent-Length \t:\t 1 \r\n\r\nx",
       false,
       200,
       {{"Content-Length", "1"}},
       "x",
       0,
       true},
      {"HTTP/1.0",
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
       false,
       200,
       {{"Content-Length", "1"}},
       "x",
       0,
       false,
       0},
      {"close asked",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx",
       false,
       200,
       {{"Connection", "keep-alive, Close"}, {"Content-Length", "1"}},
       "x",
       0,
       false},
      {"close asked in a second header",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nconnection: CLOSE\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       false,
       200,
       {{"Connection", "keep-alive"}, {"connection", "CLOSE"}, {"Transfer-Encoding", "chunked"}},
       "",
       0,
       false},
      {"an option that only resembles close",
       "HTTP/1.1 200 OK\r\nConnection: closed, keep-alive\r\nContent-Length: 1\r\n\r\nx",
       false,
       200,
       {{"Connection", "closed, keep-alive"}, {"Content-Length", "1"}},
       "x",
       0,
       true},
  };
}

TEST(HttpResponseReaderTest, ReadsEachAnswerAlikeInEverySplit) {
  for (const AnswerCase& answer : answer_cases()) {
    SCOPED_TRACE(answer.name);
    // The failure stays empty, which the comparison then requires of the actual reading.
    Reading expected;
    // For the length followed by the next answer, the text has 55 bytes and 12 are left over, so
    // 43 must be taken: 38 of head and 5 of body.
    expected.consumed = answer.answer.size() - answer.left_over;
    expected.state = State::complete;
    expected.reusable = answer.reusable;
    // One even after interim answers: the 100 and the 103 are passed over without reaching the
    // listener.
    expected.heads = 1;
    expected.status = answer.status;
    expected.minor_version = answer.minor_version;
    expected.headers = answer.headers;
    expected.body = answer.body;
    expect_every_split_reads(answer.answer, answer.close, expected);
  }
}

// Bounds are inclusive: a head of exactly the limit, exactly the most headers, and a chunk line of
// exactly its limit are read.
TEST(HttpResponseReaderTest, AcceptsAnswersAtTheirLimits) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string length = "Content-Length: 1\r\n";
  const std::string filler_name = "X-Filler: ";
  std::string full_head = status + length + filler_name;
  // The 4 bytes held back are for the two line ends added after the filler, so the head comes to
  // exactly the limit. The status line and the closing blank line therefore count towards it.
  full_head += std::string(kMaxResponseHeadBytes - full_head.size() - 4, 'f') + "\r\n\r\n";
  ASSERT_EQ(full_head.size(), kMaxResponseHeadBytes);

  std::string most_headers = status;
  // Starts at 1 to leave room for the length header, which is added last and brings the count to
  // the limit.
  for (std::size_t index = 1; index < kMaxResponseHeaders; ++index) most_headers += "X-H: v\r\n";
  most_headers += length + "\r\n";

  // Two bytes for "1;" and two for the line end make up the 4 subtracted, so the limit covers the
  // line end as well as the extension.
  std::string longest_chunk_line = "1;" + std::string(kMaxChunkLineBytes - 4, 'e') + "\r\n";
  ASSERT_EQ(longest_chunk_line.size(), kMaxChunkLineBytes);

  const std::vector<std::pair<const char*, std::string>> answers = {
      {"a head of the most bytes", full_head + "x"},
      {"the most headers", most_headers + "x"},
      {"a chunk line of the most bytes",
       status + "Transfer-Encoding: chunked\r\n\r\n" + longest_chunk_line + "x\r\n0\r\n\r\n"},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    const Reading whole = read(answer, {}, false);
    // The message is built only when the expectation fails, so the empty optional is not read on
    // success.
    EXPECT_FALSE(whole.failure) << whole.failure->text;
    EXPECT_EQ(whole.state, State::complete);
    EXPECT_EQ(whole.body, "x");
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < answer.size(); ++at) cuts.push_back(at);
    // The whole reading serves as the expected value. The helper for every split is not used, as
    // its passes would be many for answers this long.
    expect_same(read(answer, cuts, false), whole);
  }
}

TEST(HttpResponseReaderTest, TakesTheLargestLengthThatFits) {
  HttpResponseReader reader;
  Recorder recorder;
  const auto taken =
      reader.take(bytes_of("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nabc"), recorder);
  ASSERT_TRUE(taken) << taken.error().text;
  // Three bytes are far short of the announced length, so the reader still waits. A length that
  // had wrapped to a small number would have completed the answer.
  EXPECT_EQ(reader.state(), State::body);
  EXPECT_EQ(recorder.body, "abc");
}

// One answer the reader must refuse. The head counts as given when the fault lies in the chunks,
// the trailers or a cut body, since the listener has the head by then.
struct FailureCase {
  const char* name;
  std::string answer;
  bool close;
  // A view of one of the constants above, which live as long as the program, so the table can be
  // copied freely.
  std::string_view text;
  ErrorKind kind;
  // Whether the head was handed over before the failure.
  bool head_given = false;
};

// Makes a complete head of equal short headers, so that their number and not their size is what
// goes over a limit.
std::string head_with_headers(std::size_t count) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (std::size_t index = 0; index < count; ++index) head += "X-H: v\r\n";
  return head + "\r\n";
}

// Malformed and oversized answers are of kind invalid, while a close that comes too early is of
// kind io. Most fail while bytes are being taken, so their close is false; the early closes fail
// when the close is reported.
std::vector<FailureCase> failure_cases() {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string many_interim;
  while (many_interim.size() <= kMaxResponseHeadBytes) many_interim += "HTTP/1.1 100 Continue\r\n\r\n";
  std::string many_trailers = chunked + "0\r\n";
  // No single line has to be long: each adds 1,013 bytes, 11 for the name, 1,000 for the value and
  // 2 for the line end. It is their sum that passes the limit, so the trailers have to be counted
  // together.
  while (many_trailers.size() <= chunked.size() + kMaxResponseHeadBytes) {
    many_trailers += "X-Trailer: " + std::string(1'000, 't') + "\r\n";
  }
  // The chunk size past 64 bits is a 1 with sixteen zeros in hexadecimal, which is 2 to the power
  // of 64. In "a chunk longer than its size" three bytes are taken as data, and "lo" then stands
  // where a line end must be. The empty length has its close set, yet the bad number is reported
  // and not the close.
  return {
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"another protocol", "ICY 200 OK\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"two digits", "HTTP/1.1 20\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"a status below 100", "HTTP/1.1 099 Odd\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"a letter for the minor version", "HTTP/1.x 200 OK\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"a header before any status line", "Content-Length: 1\r\n\r\n", false, kNoStatusLine, ErrorKind::invalid},
      {"a head past its limit", "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(kMaxResponseHeadBytes, 'f') + "\r\n\r\n",
       false, kHeadTooLong, ErrorKind::invalid},
      {"a line that never ends", "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxResponseHeadBytes, 'f'), false,
       kHeadTooLong, ErrorKind::invalid},
      {"interim answers past the head's limit", many_interim, false, kHeadTooLong, ErrorKind::invalid},
      {"trailers past the head's limit",
       chunked + "0\r\nX-Filler: " + std::string(kMaxResponseHeadBytes, 't') + "\r\n\r\n", false, kHeadTooLong,
       ErrorKind::invalid, true},
      {"trailer lines past the head's limit", many_trailers + "\r\n", false, kHeadTooLong, ErrorKind::invalid, true},
      {"one header too many", head_with_headers(kMaxResponseHeaders + 1), false, kTooManyHeaders, ErrorKind::invalid},
      {"a length in words", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", false, kLengthNotNumber,
       ErrorKind::invalid},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, kLengthNotNumber,
       ErrorKind::invalid},
      {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nbody", true, kLengthNotNumber, ErrorKind::invalid},
      {"a length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", false,
       kLengthNotNumber, ErrorKind::invalid},
      {"a number, then words", "HTTP/1.1 200 OK\r\nContent-Length: 5, abc\r\n\r\n", false, kLengthNotNumber,
       ErrorKind::invalid},
      {"two lengths in a list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", false, kSeveralLengths,
       ErrorKind::invalid},
      {"two length headers", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false,
       kSeveralLengths, ErrorKind::invalid},
      {"a chunk size that is not hexadecimal", chunked + "5g\r\nhello\r\n", false, kMalformedChunks, ErrorKind::invalid,
       true},
      {"an empty chunk size", chunked + "\r\nhello\r\n", false, kMalformedChunks, ErrorKind::invalid, true},
      {"a chunk size of extensions alone", chunked + ";ext\r\n", false, kMalformedChunks, ErrorKind::invalid, true},
      {"a chunk size past 64 bits", chunked + "10000000000000000\r\n", false, kMalformedChunks, ErrorKind::invalid,
       true},
      {"no line end after a chunk", chunked + "5\r\nhello5\r\nworld\r\n0\r\n\r\n", false, kMalformedChunks,
       ErrorKind::invalid, true},
      {"a chunk longer than its size", chunked + "3\r\nhello\r\n", false, kMalformedChunks, ErrorKind::invalid, true},
      {"a chunk line past its limit", chunked + "1;" + std::string(kMaxChunkLineBytes, 'e') + "\r\nx\r\n", false,
       kMalformedChunks, ErrorKind::invalid, true},
      {"a close before anything", "", true, kClosedEarly, ErrorKind::io},
      {"a close inside the head", "HTTP/1.1 200 OK\r\nContent-Len", true, kClosedEarly, ErrorKind::io},
      {"a close after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", true, kClosedEarly, ErrorKind::io},
      {"a close inside a length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true, kClosedEarly,
       ErrorKind::io, true},
      {"a close inside a chunk", chunked + "5\r\nhel", true, kClosedEarly, ErrorKind::io, true},
      {"a close between chunks", chunked + "5\r\nhello\r\n", true, kClosedEarly, ErrorKind::io, true},
      {"a close inside the trailers", chunked + "5\r\nhello\r\n0\r\nX-Digest: abc\r\n", true, kClosedEarly,
       ErrorKind::io, true},
  };
}

TEST(HttpResponseReaderTest, RefusesMalformedOversizedAndCutAnswers) {
  for (const FailureCase& failure : failure_cases()) {
    SCOPED_TRACE(failure.name);
    const Reading whole = read(failure.answer, {}, failure.close);
    // Fatal, because the lines below read the error.
    ASSERT_TRUE(whole.failure);
    EXPECT_EQ(whole.failure->text, failure.text);
    EXPECT_EQ(whole.failure->kind, failure.kind);
    // Zero, as these failures come from the answer's text and not from a system call with an error
    // number.
    EXPECT_EQ(whole.failure->code, 0);
    EXPECT_EQ(whole.heads, failure.head_given ? 1 : 0);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < failure.answer.size(); ++at) cuts.push_back(at);
    SCOPED_TRACE("byte by byte");
    const Reading bytewise = read(failure.answer, cuts, failure.close);
    // The consumed counts are left out on purpose: a failing call reports no count, so the total
    // depends on how many slices came before it.
    EXPECT_EQ(bytewise.failure, whole.failure);
    EXPECT_EQ(bytewise.heads, whole.heads);
  }
}

// Runs the whole failure table again, now to check that the first error sticks: neither a good
// answer nor an empty slice nor a close may revive the reader or change what it reports.
TEST(HttpResponseReaderTest, KeepsFailingAfterAFailure) {
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
  for (const FailureCase& failure : failure_cases()) {
    SCOPED_TRACE(failure.name);
    HttpResponseReader reader;
    Recorder recorder;
    const auto taken = reader.take(bytes_of(failure.answer), recorder);
    // The table holds both kinds of failure. Where the bytes are accepted, the close must fail;
    // otherwise the error of take is wrapped so that both have one type.
    const auto first = taken ? reader.take_close() : Result<void>(std::unexpected(taken.error()));
    ASSERT_FALSE(first);
    // Saved because the listener may already have a head and part of a body, as with a chunk that
    // is fine before a bad one. Later calls must add nothing to them.
    const int heads = recorder.heads;
    const std::string body = recorder.body;

    const auto again = reader.take(bytes_of(good), recorder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), first.error());
    // An empty slice brings nothing to parse, so an error here must come from the remembered
    // failure.
    const auto empty = reader.take({}, recorder);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), first.error());
    const auto closed = reader.take_close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), first.error());
    EXPECT_EQ(recorder.heads, heads);
    EXPECT_EQ(recorder.body, body);
  }
}

// A listener that returns false ends the reading without an error. The reader reports how far it
// got, keeps the state stopped and hands over nothing more.
TEST(HttpResponseReaderTest, StopsWhenTheListenerEndsTheReading) {
  const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string close_head = "HTTP/1.1 200 OK\r\n\r\n";
  struct StopCase {
    const char* name;
    std::string answer;
    // Chooses the callback that asks for the stop: the head when true, otherwise the first piece
    // of body.
    bool on_head;
    // What the reader takes before it stops, and the body it hands over.
    std::size_t consumed;
    std::string body;
  };
  // At the first chunk, 6 bytes follow the head: "3", its line end and "abc". The line end after
  // the data is not taken. The 204 answer has 27 bytes, all of them head, and ends as stopped and
  // not complete although no body was due.
  const std::vector<StopCase> cases = {
      {"at the head", length_head + "0123456789", true, length_head.size(), ""},
      {"at the head of an empty body", "HTTP/1.1 204 No Content\r\n\r\n", true, 27, ""},
      {"at a length's first bytes", length_head + "0123456789", false, length_head.size() + 10, "0123456789"},
      {"at the first chunk", chunked_head + "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", false, chunked_head.size() + 6, "abc"},
      {"in a body run to the close", close_head + "abc", false, close_head.size() + 3, "abc"},
  };
  for (const StopCase& stop : cases) {
    SCOPED_TRACE(stop.name);
    HttpResponseReader reader;
    Recorder recorder;
    recorder.stop_on_head = stop.on_head;
    // One of the two flags is set in each case, so the other callback lets the reading continue.
    recorder.stop_on_body = !stop.on_head;
    const auto taken = reader.take(bytes_of(stop.answer), recorder);
    ASSERT_TRUE(taken) << taken.error().text;
    EXPECT_EQ(*taken, stop.consumed);
    EXPECT_EQ(reader.state(), State::stopped);
    EXPECT_EQ(recorder.heads, 1);
    EXPECT_EQ(recorder.body_calls, stop.on_head ? 0 : 1);
    EXPECT_EQ(recorder.body, stop.body);
    // A stopped answer may have left bytes unread on the connection, so the next answer could not
    // be told from the rest of this one.
    EXPECT_FALSE(reader.connection_reusable());

    const auto later = reader.take(bytes_of("more bytes"), recorder);
    // Offering more after a stop is not an error, unlike after a failure: the call succeeds and
    // takes 0 bytes.
    ASSERT_TRUE(later) << later.error().text;
    EXPECT_EQ(*later, 0U);
    EXPECT_EQ(recorder.heads, 1);
    EXPECT_EQ(recorder.body_calls, stop.on_head ? 0 : 1);
    EXPECT_EQ(reader.state(), State::stopped);
  }
}

// Follows one reader from before its first byte to after its last. Completion must be final: more
// bytes are left to the caller, and a close changes neither the state nor the answer.
TEST(HttpResponseReaderTest, TakesNothingOnceComplete) {
  HttpResponseReader reader;
  Recorder recorder;
  EXPECT_FALSE(reader.started());
  // An empty slice must not count as the beginning of an answer, so started stays false after it.
  const auto empty = reader.take({}, recorder);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0U);
  EXPECT_FALSE(reader.started());

  const auto taken = reader.take(bytes_of("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), recorder);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_TRUE(reader.started());
  ASSERT_EQ(reader.state(), State::complete);
  // A count of 0 tells the caller that these bytes belong to the next answer, which this reader
  // does not begin.
  const auto after = reader.take(bytes_of("HTTP/1.1 200 OK\r\n"), recorder);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(*after, 0U);
  // The same call is an error while an answer is incomplete; here the length was met first, so the
  // close cuts nothing off.
  EXPECT_TRUE(reader.take_close());
  EXPECT_EQ(reader.state(), State::complete);
  EXPECT_TRUE(reader.connection_reusable());
  EXPECT_EQ(recorder.heads, 1);
  EXPECT_EQ(recorder.body, "ok");
}

// The head alone would allow reuse, being HTTP/1.1 with a length and no request to close. With 2
// of 4 bytes read, the missing rest is what forbids it.
TEST(HttpResponseReaderTest, IsNotReusableBeforeTheAnswerCompletes) {
  HttpResponseReader reader;
  Recorder recorder;
  const auto taken = reader.take(bytes_of("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok"), recorder);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_EQ(reader.state(), State::body);
  EXPECT_FALSE(reader.connection_reusable());
}

// Header bytes come from the network and need not be UTF-8. The samples hold a byte that UTF-8
// does not use, a lead byte followed by a letter, a three-byte sequence cut off by a fold, and an
// overlong form.
TEST(HttpResponseReaderTest, MakesHeaderNamesAndValuesValidUtf8) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\n"
      "X-N\xff"
      "me: va\xc3lue\r\n"
      "X-Folded: \xe2\x82\r\n"
      " \xc0\xafmore\r\n"
      "X-Good: caf\xc3\xa9\r\n"
      "Content-Length: 0\r\n\r\n";
  const Reading reading = read(answer, {}, false);
  ASSERT_FALSE(reading.failure) << reading.failure->text;
  // The folded line joins the header before it and the broken name does not cost its header, so
  // four remain. The fixed positions used below depend on this.
  ASSERT_EQ(reading.headers.size(), 4U);
  for (const auto& [name, value] : reading.headers) {
    EXPECT_TRUE(base::is_valid_utf8(name)) << name;
    EXPECT_TRUE(base::is_valid_utf8(value)) << value;
  }
  // Valid text passes through untouched.
  EXPECT_EQ(reading.headers[2], (std::pair<std::string, std::string>{"X-Good", "caf\xc3\xa9"}));
  EXPECT_EQ(reading.headers[1].first, "X-Folded");
  // Searches for the intact part of the folded value, so the test does not fix what takes the
  // place of the bad bytes.
  EXPECT_NE(reading.headers[1].second.find("more"), std::string::npos) << reading.headers[1].second;
}

}  // namespace
}  // namespace quillet::platform
