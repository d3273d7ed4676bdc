/*
 * Decides from the status and headers of an answer whether its body may be stored, and how. Each
 * integrity header is first read through one strict reader, so a repeated or malformed one refuses
 * the answer whatever the status. A 206 answer is then held against the checkpoint it should
 * continue, a 200 answer against the expected size and the allowance, and other statuses become an
 * error. The resulting plan tells the transfer whether to append or start again, which total to
 * expect, and which entity tag a new checkpoint can use.
 */
#include "vendors/oem/pack_response.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kRepeatedHeaderText = "The OEM response repeats an integrity header.";
constexpr std::string_view kMalformedHeaderText = "The OEM response contains a malformed header.";
constexpr std::string_view kEncodedText = "Encoded OEM payloads cannot be resumed or verified as byte ranges.";
constexpr std::string_view kInvalidLengthText = "Invalid OEM Content-Length";
constexpr std::string_view kUnsolicitedRangeText = "The OEM server returned an unsolicited partial response";
constexpr std::string_view kValidatorChangedText = "The OEM range validator changed; restart the download.";
constexpr std::string_view kMissingRangeText = "Missing OEM Content-Range";
constexpr std::string_view kMalformedRangeText = "Malformed OEM Content-Range";
constexpr std::string_view kMalformedByteRangeText = "Malformed OEM byte range";
constexpr std::string_view kMalformedNumberText = "Malformed OEM range number";
constexpr std::string_view kNumberOverflowText = "OEM range number overflow";
constexpr std::string_view kRangeMismatchText =
    "The OEM byte range does not match the exact requested offset and total.";
constexpr std::string_view kUnexpectedRangeText = "A full OEM response unexpectedly contains a byte range.";
constexpr std::string_view kSizeRuleText = "The OEM response size differs from its metadata or remaining cache budget.";

constexpr int kPartialStatus = 206;
constexpr int kFullStatus = 200;

// Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall below
// 0x20, as positive ones they lie above 0x7E.
bool is_integrity_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// An unsigned decimal header number, with the optional "+" HTTP tolerates.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // One sign is dropped: "+5000" reads as 5000, while "++5000" and a lone "+" fail in
  // parse_range_number. Numbers in Content-Range go there directly and may carry no sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto number = parse_range_number(text);
  if (!number) return std::nullopt;
  return *number;
}

// The total is that of the whole pack, also for a 206 answer, not the length of the part being
// sent. Zero is refused even when no size is expected.
Result<void> apply_size_rule(std::uint64_t total, std::optional<std::uint64_t> expected_size, std::uint64_t allowance) {
  if ((expected_size && *expected_size != total) || total == 0 || total > allowance) return fail(kSizeRuleText);
  return {};
}

}  // namespace

Result<std::optional<std::string>> integrity_header(const platform::HttpsResponseHead& head, std::string_view name) {
  const std::vector<std::string_view> values = head.values(name);
  // Absence is a success that holds no value, so callers test twice: the result for a refused
  // header, then the optional for a missing one.
  if (values.empty()) return std::optional<std::string>{};
  if (values.size() > 1) return fail(kRepeatedHeaderText);
  if (!is_integrity_text(values.front())) return fail(kMalformedHeaderText);
  return std::optional<std::string>(std::string(values.front()));
}

bool header_differs(const platform::HttpsResponseHead& head, std::string_view expected) {
  auto etag = integrity_header(head, "ETag");
  return !etag || !*etag || **etag != expected;
}

Result<std::uint64_t> parse_range_number(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(kMalformedNumberText);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the value cannot wrap. At 1844674407370955161 a
    // next digit of 5 still fits and gives the largest 64-bit number; a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(kNumberOverflowText);
    value = value * 10 + digit;
  }
  return value;
}

Result<ResponsePlan> classify_pack_response(int status, const platform::HttpsResponseHead& head,
                                            const Checkpoint* checkpoint, std::optional<std::uint64_t> expected_size,
                                            std::uint64_t allowance) {
  auto encoding = integrity_header(head, "Content-Encoding");
  if (!encoding) return fail(encoding.error());
  if (*encoding && **encoding != "identity") return fail(kEncodedText);
  auto etag = integrity_header(head, "ETag");
  if (!etag) return fail(etag.error());
  ResponsePlan plan;
  // A weak tag does not promise identical bytes, so it is left out of the plan. Without a tag in
  // the plan, a 206 answer is refused and a 200 answer gets no checkpoint.
  if (*etag && is_strong_etag(**etag)) plan.etag = **etag;
  auto length_text = integrity_header(head, "Content-Length");
  if (!length_text) return fail(length_text.error());
  std::optional<std::uint64_t> length;
  if (*length_text) {
    length = parse_length(**length_text);
    if (!length) return fail(kInvalidLengthText);
  }
  auto range = integrity_header(head, "Content-Range");
  if (!range) return fail(range.error());

  if (status == kPartialStatus) {
    if (checkpoint == nullptr) return fail(kUnsolicitedRangeText);
    if (!plan.etag || *plan.etag != checkpoint->etag) return fail(kValidatorChangedText);
    if (!*range) return fail(kMissingRangeText);
    std::string_view text = **range;
    const std::size_t slash = text.find('/');
    if (!text.starts_with("bytes ") || slash == std::string_view::npos) return fail(kMalformedRangeText);
    // The prefix "bytes " holds no slash, so `slash` is at least 6 and the subtraction cannot
    // wrap. An unknown total written as "*" fails later as a malformed number.
    const std::string_view span = text.substr(6, slash - 6);
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return fail(kMalformedByteRangeText);
    auto first = parse_range_number(span.substr(0, dash));
    if (!first) return fail(first.error());
    auto last = parse_range_number(span.substr(dash + 1));
    if (!last) return fail(last.error());
    auto complete = parse_range_number(text.substr(slash + 1));
    if (!complete) return fail(complete.error());
    // For an offset of 1000 and a total of 5000 the one accepted range is "bytes 1000-4999/5000",
    // with a Content-Length of 4000 if there is one. Testing that the total is above 0 before
    // subtracting 1 keeps an unsigned 0 from wrapping.
    const bool exact = *first == checkpoint->offset && *complete == checkpoint->total && *last >= *first &&
                       *complete > 0 && *last == *complete - 1 && (!length || *length == *complete - *first);
    if (!exact) return fail(kRangeMismatchText);
    if (auto sized = apply_size_rule(*complete, expected_size, allowance); !sized) return fail(sized.error());
    plan.total_known = true;
    plan.total = *complete;
    plan.continues_checkpoint = true;
    return plan;
  }
  if (status == kFullStatus) {
    if (*range) return fail(kUnexpectedRangeText);
    // The catalog's size takes precedence and Content-Length must then agree with it. If neither
    // is known the plan has no total, and the transfer is bounded by its pack limit alone.
    const std::optional<std::uint64_t> total = expected_size ? expected_size : length;
    if (!total) return plan;
    if (auto sized = apply_size_rule(*total, expected_size, allowance); !sized) return fail(sized.error());
    if (length && *length != *total) return fail(kSizeRuleText);
    plan.total_known = true;
    plan.total = *total;
    return plan;
  }
  return fail(ErrorKind::unavailable, "The OEM package server returned HTTP " + std::to_string(status) + ".");
}

}  // namespace quillet::vendors::oem
