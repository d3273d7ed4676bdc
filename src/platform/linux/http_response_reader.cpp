/*
 * Parses an HTTP/1 answer incrementally, from pieces of any size, and passes its head and body to
 * a listener. take() feeds bytes to take_head until the blank line, where finish_head picks the
 * body's framing, and then to take_body until the state is complete or stopped. Unfinished lines
 * wait in pending_ between calls, while section_bytes_ limits how much line text is accepted.
 * take_close() must be told of the connection's end, since for some answers that is what completes
 * the body. The first failure is kept and returned by later calls.
 */
#include "platform/linux/http_response_reader.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quillet::platform {
namespace {

constexpr std::string_view kNoStatusLineText = "The server's answer does not begin with an HTTP/1 status line.";
constexpr std::string_view kHeadTooLongText = "The server's answer has a head longer than is accepted.";
constexpr std::string_view kTooManyHeadersText = "The server sent more response headers than are accepted.";
constexpr std::string_view kLengthNotNumberText = "The server's answer gives its body a length that is not a number.";
constexpr std::string_view kSeveralLengthsText = "The server's answer gives its body more than one length.";
constexpr std::string_view kMalformedChunkText = "The server's answer frames its body in malformed chunks.";
constexpr std::string_view kClosedEarlyText = "The connection closed before the server's answer was complete.";

std::string_view text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A received line without its line feed and any carriage return before it.
std::string_view line_of(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/1.x SSS", then a reason or nothing.
bool parse_status_line(std::string_view line, HttpResponseStart& start) {
  constexpr std::string_view kPrefix = "HTTP/1.";
  // The shortest accepted line, such as "HTTP/1.1 200", has 7 + 5 characters, so the indexes below
  // stay in range.
  if (!line.starts_with(kPrefix) || line.size() < kPrefix.size() + 5) return false;
  const char minor = line[kPrefix.size()];
  if (minor < '0' || minor > '9' || line[kPrefix.size() + 1] != ' ') return false;
  const std::string_view code = line.substr(kPrefix.size() + 2, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string_view rest = line.substr(kPrefix.size() + 5);
  // Refuses a longer number such as "HTTP/1.1 2000".
  if (!rest.empty() && rest.front() != ' ') return false;
  start.minor_version = minor - '0';
  start.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  return start.status >= 100;
}

// The comma-separated items of every value of a header.
std::vector<std::string_view> list_items(const HttpResponseStart& start, std::string_view name) {
  // The items are views into start.headers and hold only while those headers stay unchanged.
  std::vector<std::string_view> items;
  for (const auto& [header, value] : start.headers) {
    if (!base::equal_ignore_ascii_case(header, name)) continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a comma, substr takes all that is left. Empty items are dropped, so "a, ,b" gives
      // a and b.
      const std::string_view item = base::trim_ascii_white_space(rest.substr(0, comma));
      if (!item.empty()) items.push_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

bool has_header(const HttpResponseStart& start, std::string_view name) {
  // Finds a header even when its value is empty, which list_items cannot show.
  return std::any_of(start.headers.begin(), start.headers.end(),
                     [name](const auto& header) { return base::equal_ignore_ascii_case(header.first, name); });
}

// The whole text as a number in the radix: no sign, prefix or blank, and
// nothing past 64 bits.
std::optional<std::uint64_t> parse_whole(std::string_view text, int radix) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  // from_chars stops at the first character that is no digit, so the end must be checked too: "1f"
  // in radix 16 is 31, but "12x" in radix 10 is refused.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::unexpected<Error> HttpResponseReader::failed(ErrorKind kind, std::string_view text) {
  failure_ = Error{std::string(text), kind, 0};
  return fail(*failure_);
}

bool HttpResponseReader::connection_reusable() const {
  // HTTP/1.0 answers are not reused, nor is a stopped one, as unread body bytes may still be on
  // the connection.
  return state_ == State::complete && start_.minor_version >= 1 && !close_asked_ && !framed_twice_ &&
         framing_ != Framing::until_close;
}

Result<std::size_t> HttpResponseReader::take(std::span<const std::byte> received, HttpResponseListener& listener) {
  if (failure_) return fail(*failure_);
  if (!received.empty()) started_ = true;
  std::size_t used = 0;
  // Ends at completion or when the listener stops, so the result can be smaller than
  // received.size(); the bytes beyond it were not consumed.
  while (used < received.size() && (state_ == State::head || state_ == State::body)) {
    const auto rest = received.subspan(used);
    const auto taken = state_ == State::head ? take_head(rest, listener) : take_body(rest, listener);
    if (!taken) return fail(taken.error());
    used += *taken;
  }
  return used;
}

Result<void> HttpResponseReader::take_close() {
  if (failure_) return fail(*failure_);
  if (state_ == State::complete || state_ == State::stopped) return {};
  // Only a body without a length or chunks may end this way; a close anywhere else before the end
  // cuts the answer short.
  if (state_ == State::body && framing_ == Framing::until_close) {
    state_ = State::complete;
    return {};
  }
  return failed(ErrorKind::io, kClosedEarlyText);
}

Result<std::size_t> HttpResponseReader::take_line(std::span<const std::byte> received, std::size_t limit,
                                                  std::string_view too_long) {
  const std::string_view text = text_of(received);
  const std::size_t end = text.find('\n');
  const std::size_t used = end == std::string_view::npos ? text.size() : end + 1;
  // Counts across lines and calls until the section is reset. The check comes before the append,
  // so pending_ cannot outgrow the limit.
  section_bytes_ += used;
  if (section_bytes_ > limit) {
    return failed(ErrorKind::invalid, too_long);
  }
  pending_.append(text.substr(0, used));
  line_complete_ = end != std::string_view::npos;
  return used;
}

Result<std::size_t> HttpResponseReader::take_head(std::span<const std::byte> received, HttpResponseListener& listener) {
  const auto used = take_line(received, kMaxResponseHeadBytes, kHeadTooLongText);
  // An unfinished line is consumed as well; its text stays in pending_ and the next call adds to
  // it.
  if (!used || !line_complete_) return used;
  // Copied because pending_ is cleared right away, ready for the next line.
  const std::string line(line_of(pending_));
  pending_.clear();
  if (!status_read_) {
    // A stray blank line left over from an earlier answer is passed over.
    if (line.empty()) return used;
    if (!parse_status_line(line, start_)) {
      return failed(ErrorKind::invalid, kNoStatusLineText);
    }
    status_read_ = true;
    return used;
  }
  if (line.empty()) {
    // An interim answer (100 Continue, 103 Early Hints) is followed by the real one.
    // Its bytes still count towards the head's limit, so that endless interim answers are refused.
    if (start_.status < 200) {
      start_ = HttpResponseStart{};
      status_read_ = false;
      return used;
    }
    auto finished = finish_head(listener);
    if (!finished) return fail(finished.error());
    return used;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the header before it.
    if (!start_.headers.empty()) {
      const std::string_view more = base::trim_ascii_white_space(line);
      if (!more.empty()) start_.headers.back().second += " " + base::to_valid_utf8(more);
    }
    return used;
  }
  const std::size_t colon = line.find(':');
  // A line that names nothing is passed over, as browsers do.
  if (colon == std::string::npos || colon == 0) return used;
  // Counts stored headers only; folded lines and lines without a name do not add to it.
  if (start_.headers.size() == kMaxResponseHeaders) {
    return failed(ErrorKind::invalid, kTooManyHeadersText);
  }
  const std::string_view view = line;
  start_.headers.emplace_back(base::to_valid_utf8(base::trim_ascii_white_space(view.substr(0, colon))),
                              base::to_valid_utf8(base::trim_ascii_white_space(view.substr(colon + 1))));
  return used;
}

Result<void> HttpResponseReader::finish_head(HttpResponseListener& listener) {
  for (const std::string_view option : list_items(start_, "Connection")) {
    if (base::equal_ignore_ascii_case(option, "close")) close_asked_ = true;
  }
  const std::vector<std::string_view> codings = list_items(start_, "Transfer-Encoding");
  const std::vector<std::string_view> lengths = list_items(start_, "Content-Length");
  // These statuses have no body whatever their headers say, so this comes first; otherwise a 304
  // with a Content-Length would wait for bytes that never come.
  if (start_.status == 204 || start_.status == 304) {
    framing_ = Framing::none;
  } else if (!codings.empty()) {
    // A length beside a coding means nothing, but the two framings may be read differently by
    // something between us and the server, so what follows on that connection cannot be
    // trusted to start a new answer. A body not chunked last runs to the close.
    if (has_header(start_, "Content-Length")) framed_twice_ = true;
    // The last coding decides: "gzip, chunked" is read as chunks, "chunked, gzip" up to the close.
    framing_ = base::equal_ignore_ascii_case(codings.back(), "chunked") ? Framing::chunked : Framing::until_close;
  } else if (!lengths.empty() || has_header(start_, "Content-Length")) {
    // An empty length is refused rather than read as none: a body run to the close cannot tell a
    // cut answer from a whole one.
    const auto length = lengths.empty() ? std::nullopt : parse_whole(lengths.front(), 10);
    if (!length) return failed(ErrorKind::invalid, kLengthNotNumberText);
    for (const std::string_view other : lengths) {
      // Lengths are compared as text: "5, 5" passes, while "5, 6" and even "5, 05" are refused as
      // several lengths.
      if (other != lengths.front()) {
        return parse_whole(other, 10) ? failed(ErrorKind::invalid, kSeveralLengthsText)
                                      : failed(ErrorKind::invalid, kLengthNotNumberText);
      }
    }
    framing_ = *length == 0 ? Framing::none : Framing::length;
    body_left_ = *length;
  } else {
    framing_ = Framing::until_close;
  }
  // The head's bytes no longer count, so the first chunk line starts its own limit from zero.
  section_bytes_ = 0;
  if (!listener.on_head(start_)) {
    state_ = State::stopped;
    return {};
  }
  // Without a body the answer is complete here, with no call to on_body.
  state_ = framing_ == Framing::none ? State::complete : State::body;
  return {};
}

Result<std::size_t> HttpResponseReader::take_body(std::span<const std::byte> received, HttpResponseListener& listener) {
  if (framing_ == Framing::chunked) return take_chunked(received, listener);
  std::size_t used = received.size();
  // With 10 bytes left and 25 received, 10 are used and the other 15 stay with the caller.
  if (framing_ == Framing::length) used = static_cast<std::size_t>(std::min<std::uint64_t>(used, body_left_));
  const bool more = listener.on_body(received.first(used));
  if (framing_ == Framing::length) {
    body_left_ -= used;
    if (body_left_ == 0) state_ = State::complete;
  }
  // Comes last so that a listener's refusal overrides complete, even on the final piece; the
  // connection then does not count as reusable.
  if (!more) state_ = State::stopped;
  return used;
}

Result<std::size_t> HttpResponseReader::take_chunked(std::span<const std::byte> received,
                                                     HttpResponseListener& listener) {
  if (chunk_part_ == ChunkPart::data) {
    // Chunk data goes straight to the listener in whatever pieces arrive, without passing through
    // pending_.
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(received.size(), body_left_));
    body_left_ -= used;
    if (body_left_ == 0) chunk_part_ = ChunkPart::data_end;
    if (!listener.on_body(received.first(used))) state_ = State::stopped;
    return used;
  }
  // Noted before the switch, which may itself move on to the trailers. The reset below then still
  // happens after the zero size line, while the trailer lines share one limit.
  const bool trailers = chunk_part_ == ChunkPart::trailers;
  const auto used = trailers ? take_line(received, kMaxResponseHeadBytes, kHeadTooLongText)
                             : take_line(received, kMaxChunkLineBytes, kMalformedChunkText);
  if (!used || !line_complete_) return used;
  const std::string_view line = line_of(pending_);
  const auto malformed = [this] { return failed(ErrorKind::invalid, kMalformedChunkText); };
  switch (chunk_part_) {
    case ChunkPart::size_line: {
      // Anything from a semicolon on is an extension and is ignored: "1A;x=1" gives 26 bytes.
      const auto size = parse_whole(base::trim_ascii_white_space(line.substr(0, line.find(';'))), 16);
      if (!size) return malformed();
      body_left_ = *size;
      // A zero size ends the data, but the answer is complete only after the blank line that
      // closes the trailers.
      chunk_part_ = *size == 0 ? ChunkPart::trailers : ChunkPart::data;
      break;
    }
    case ChunkPart::data_end:
      // Only the line break that follows a chunk's data may stand here; other text means the size
      // was wrong.
      if (!line.empty()) return malformed();
      chunk_part_ = ChunkPart::size_line;
      break;
    case ChunkPart::trailers:
      // Trailers are not part of the head the listener was given.
      if (line.empty()) state_ = State::complete;
      break;
    // Data returned above, before the switch.
    case ChunkPart::data: break;
  }
  // Must wait until here, as line is a view into pending_.
  pending_.clear();
  if (!trailers) section_bytes_ = 0;
  return used;
}

}  // namespace quillet::platform
