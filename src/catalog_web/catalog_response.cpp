// The pure half of the catalog transport: what an answer's head and body must
// be, apart from the connection that received them, so that they are read the
// same way by their fuzz target, which has no network.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/ascii.h"
#include "base/utf8.h"
#include "catalog_web/catalog_transport.h"

namespace quillet::catalog_web {
namespace {

using std::chrono::nanoseconds;

constexpr int kHttpOk = 200;
constexpr int kHttpTooManyRequests = 429;

// An empty value passes, so callers that need content must test for it themselves. Bytes above
// 0x7F fail whether char is signed (they turn negative) or unsigned (they exceed '~').
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string_view trim_white(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parameters are cut off before comparing, so "text/html; charset=utf-8" passes. Without a ';'
// find gives npos and substr keeps the whole value.
bool is_html_type(std::string_view value) {
  return is_header_text(value) &&
         base::equal_ignore_ascii_case(trim_white(value.substr(0, value.find(';'))), "text/html");
}

// Owns one zlib stream for its lifetime. It can't be copied because zlib's internal state belongs
// to this one z_stream, and a copy would end it twice.
class Inflater {
 public:
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper and check its trailer; raw
  // deflate or zlib data then fails in inflate.
  Inflater() { ready_ = ::inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) ::inflateEnd(&stream_);
  }
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  // Zeroing matters before inflateInit2: null allocator fields select zlib's default allocators.
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Result<CatalogBodyFraming> accept_catalog_head(const platform::HttpsResponseHead& head, bool search) {
  CatalogBodyFraming framing;
  // Outside a search, a 429 falls through to the general status failure below and is reported as
  // unavailable.
  if (head.status == kHttpTooManyRequests && search)
    return fail(ErrorKind::throttled, catalog_readers::kCatalogThrottledText);
  if (head.status != kHttpOk) {
    return fail(ErrorKind::unavailable, std::string(kHttpStatusPrefix) + std::to_string(head.status));
  }
  const std::vector<std::string_view> lengths = head.values("Content-Length");
  const std::vector<std::string_view> encodings = head.values("Content-Encoding");
  // A repeated header is refused even when both values agree.
  if (lengths.size() > 1 || encodings.size() > 1) return fail(kFramingText);
  if (!encodings.empty()) {
    if (!base::equal_ignore_ascii_case(encodings.front(), "gzip")) return fail(kEncodingText);
    framing.gzip = true;
  }
  // One type only: two could disagree about what the body is.
  const std::vector<std::string_view> types = head.values("Content-Type");
  if (types.size() != 1 || !is_html_type(types.front())) return fail(kNotHtmlText);
  // A missing length is allowed: declared_length stays unset and the body is then bounded by the
  // size cap alone.
  if (!lengths.empty()) {
    auto length = parse_content_length(lengths.front());
    if (!length) return fail(length.error());
    if (*length < 1 || *length > kMaxCatalogHtmlBytes) return fail(kLengthOutsideLimitText);
    framing.declared_length = *length;
  }
  return framing;
}

// Returns the time left, above zero on success. Cancellation is tested first, so a cancelled
// request past its deadline reports cancelled, not timed out.
Result<nanoseconds> check_search_cancelled(nanoseconds deadline, const std::atomic<bool>& cancelled,
                                           base::MonotonicClock& clock) {
  if (cancelled.load()) return fail(ErrorKind::cancelled, kCancelledText);
  const nanoseconds left = deadline - clock.now();
  if (left <= nanoseconds::zero()) return fail(ErrorKind::timed_out, kTimedOutText);
  return left;
}

// Accepts decimal digits after at most one '+': "+42" gives 42, while "+", "++4" and " 42" fail.
// Nothing is trimmed.
Result<std::uint64_t> parse_content_length(std::string_view value) {
  if (!is_header_text(value)) return fail(kInvalidLengthText);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return fail(kInvalidLengthText);
  std::uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return fail(kInvalidLengthText);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so number never wraps. With 1844674407370955161 read so far, a
    // next digit 5 reaches exactly the 64-bit maximum and passes; a 6 lowers the bound to
    // 1844674407370955160 and fails.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(kInvalidLengthText);
    number = number * 10 + digit;
  }
  return number;
}

Result<std::string> decode_catalog_body(std::string_view bytes, std::optional<std::uint64_t> declared_length, bool gzip,
                                        nanoseconds deadline, const std::atomic<bool>& cancelled,
                                        base::MonotonicClock& clock) {
  if (declared_length && (*declared_length < 1 || *declared_length > kMaxCatalogHtmlBytes)) {
    return fail(kLengthOutsideLimitText);
  }
  // With gzip the declared length counts compressed bytes, so this limit applies to what was
  // received, not to the decoded text.
  const std::uint64_t limit =
      std::min<std::uint64_t>(kMaxCatalogHtmlBytes, declared_length.value_or(kMaxCatalogHtmlBytes));
  std::string received;
  for (std::size_t at = 0; at < bytes.size(); at += kCatalogBodySliceBytes) {
    if (auto left = check_search_cancelled(deadline, cancelled, clock); !left) return fail(left.error());
    const std::string_view slice = bytes.substr(at, kCatalogBodySliceBytes);
    if (received.size() + slice.size() > limit) return fail(kLengthExceededText);
    received += slice;
  }
  // Also covers an empty body, for which the loop never ran a check.
  if (auto left = check_search_cancelled(deadline, cancelled, clock); !left) return fail(left.error());
  if (received.empty() || (declared_length && received.size() != *declared_length)) {
    return fail(kEmptyOrTruncatedText);
  }
  if (!gzip) {
    if (!base::is_valid_utf8(received)) return fail(kNotUtf8Text);
    return received;
  }

  Inflater inflater;
  if (!inflater.ready()) return fail(ErrorKind::unavailable, kIncompleteText);
  z_stream& stream = inflater.stream();
  // The stream reads straight from received, which must not change or go away until inflating
  // ends.
  stream.next_in = reinterpret_cast<Bytef*>(received.data());
  stream.avail_in = static_cast<uInt>(received.size());
  std::string decoded;
  std::array<char, kCatalogBodySliceBytes> piece{};
  for (int status = Z_OK; status != Z_STREAM_END;) {
    stream.next_out = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_out = static_cast<uInt>(piece.size());
    status = ::inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = piece.size() - stream.avail_out;
    // Z_BUF_ERROR with nothing produced: the member ends before its end.
    if ((status != Z_OK && status != Z_STREAM_END) || (status == Z_OK && produced == 0 && stream.avail_in == 0)) {
      return fail(kIncompleteText);
    }
    // Checked before appending and against the full cap, because a small compressed body can
    // expand far beyond its declared length.
    if (decoded.size() + produced > kMaxCatalogHtmlBytes) return fail(kLengthExceededText);
    decoded.append(piece.data(), produced);
    if (auto left = check_search_cancelled(deadline, cancelled, clock); !left) return fail(left.error());
  }
  if (auto left = check_search_cancelled(deadline, cancelled, clock); !left) return fail(left.error());
  if (decoded.empty()) return fail(kEmptyOrTruncatedText);
  // Validated as a whole, since a multi-byte character may straddle two pieces.
  if (!base::is_valid_utf8(decoded)) return fail(kNotUtf8Text);
  // inflate stops at the end of the first gzip member, so a second member or stray bytes remain
  // counted in avail_in.
  if (stream.avail_in != 0) return fail(kTrailingGzipText);
  return decoded;
}

}  // namespace quillet::catalog_web
