/*
 * Decides from the response head alone whether a range answer or a whole transfer may go on to its
 * body. The range check runs from the outside in: status and encoding, the Content-Range text, its
 * arithmetic, the entity tag and last the announced length, with the first failure ending it. The
 * transfer check uses the same header readers but gives a plain yes or no against a tag and total
 * the caller already holds.
 */
#include "vendors/msi/msi_range_head.h"

#include <algorithm>
#include <charconv>

#include "downloads/response_head.h"
#include "vendors/msi/msi_package_library.h"

namespace quillet::vendors::msi {
namespace {

bool is_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_identity_encoding(const platform::HttpsResponseHead& head) {
  const auto values = head.values("content-encoding");
  return values.empty() || (values.size() == 1 && values[0] == "identity");
}

// from_chars reports a value beyond 64 bits as an error, so an oversized number becomes no
// position instead of wrapping round. Leading zeros pass.
std::optional<std::uint64_t> range_position(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A strong tag in double quotes; a weak one (W/"...") is not an archive revision.
bool is_valid_etag(std::string_view etag) {
  // The lower bound matters for a lone quote, which is both its own front and back; the shortest
  // tag accepted is an empty pair of quotes.
  return etag.size() >= kMsiEtagMinBytes && etag.size() <= kMsiEtagMaxBytes && etag.front() == '"' &&
         etag.back() == '"' && std::ranges::all_of(etag, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace

std::optional<std::string_view> msi_header_text(const platform::HttpsResponseHead& head, std::string_view name) {
  const auto values = head.values(name);
  if (values.size() != 1 || !is_header_text(values[0])) return std::nullopt;
  return values[0];
}

Result<MsiRangeHead> check_msi_range_head(const platform::HttpsResponseHead& head,
                                          const std::optional<MsiExpectedRange>& expected,
                                          std::optional<std::string_view> expected_etag, std::uint64_t maximum) {
  if (head.status != 206 || !is_identity_encoding(head)) {
    return fail(ErrorKind::unavailable, "MSI byte-range metadata is unavailable");
  }
  const auto range = msi_header_text(head, "content-range");
  if (!range) return fail("Missing MSI Content-Range");
  constexpr std::string_view kPrefix = "bytes ";
  if (!range->starts_with(kPrefix)) return fail("Invalid MSI Content-Range");
  const std::string_view positions = range->substr(kPrefix.size());
  const std::size_t slash = positions.find('/');
  const std::size_t dash = positions.substr(0, slash == std::string_view::npos ? 0 : slash).find('-');
  if (slash == std::string_view::npos || dash == std::string_view::npos) return fail("Invalid MSI Content-Range");
  const auto first = range_position(positions.substr(0, dash));
  const auto last = range_position(positions.substr(dash + 1, slash - dash - 1));
  const auto total = range_position(positions.substr(slash + 1));
  if (!first || !last || !total) return fail("Invalid MSI byte range");
  // Positions count from zero and the last is inclusive, so it must stay below the total. These
  // bounds also keep last - first + 1 from wrapping further down; 0 to 99 gives 100.
  if (*last >= *total || *first > *last || *total < 1 || *total > kMsiArchiveMaxBytes) {
    return fail("MSI byte range exceeds archive limits");
  }
  const auto etag = msi_header_text(head, "etag");
  if (!etag) return fail("MSI omitted the archive revision");
  // An absent expectation is skipped, so a first read can accept any well-formed tag. A malformed
  // tag gets the same message as a changed one.
  const bool same_revision =
      is_valid_etag(*etag) && (!expected_etag || *etag == *expected_etag) &&
      (!expected || (expected->first == *first && expected->last == *last && expected->total == *total));
  if (!same_revision) return fail("MSI archive changed during metadata retrieval");
  const std::uint64_t length = *last - *first + 1;
  if (length > maximum || downloads::announced_length(head) != length) return fail("Unsupported MSI range length");
  return MsiRangeHead{.etag = std::string(*etag), .first = *first, .last = *last, .total = *total};
}

bool is_reviewed_msi_transfer_head(const platform::HttpsResponseHead& head, std::string_view etag,
                                   std::uint64_t total) {
  const auto sent = msi_header_text(head, "etag");
  return head.status == 200 && downloads::announced_length(head) == total && head.values("content-range").empty() &&
         is_identity_encoding(head) && sent && *sent == etag;
}

}  // namespace quillet::vendors::msi
