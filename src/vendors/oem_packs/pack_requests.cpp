/*
 * Requests a manufacturer driver pack over HTTPS, decides whether the answer may be stored, and
 * proves the finished file. send_pack_request follows redirects by hand and returns the first
 * answer outside 300 to 399 with the address that gave it. classify_pack_response then reads that
 * answer's head and yields a plan: continue from the checkpoint, start from the first byte, or
 * fail. For a resumed transfer hash_partial_prefix rebuilds the running digest from the bytes on
 * disk, and verify_finished_pack checks publisher, size and SHA-256 of the complete file. The
 * functions keep no state between calls; a cancel flag is polled between steps and between blocks.
 */
#include "vendors/oem_packs/pack_requests.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "downloads/package_hosts.h"
#include "downloads/verified_download.h"
#include "formats/url.h"
#include "platform/file_cursor.h"
#include "platform/file_reads.h"
#include "trust/publisher.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/oem_signers.h"

namespace quillet::provider_download {
namespace {

constexpr std::string_view kNoPublisherPolicyText = "No verified publisher policy exists for this OEM.";
constexpr std::string_view kMissingHostText = "Missing OEM package host";
constexpr std::string_view kCannotResolveText = "Cannot resolve the OEM package host";
constexpr std::string_view kRestrictedAddressText = "The OEM package host resolved to a restricted network address.";
constexpr std::string_view kCannotInitializeText = "Cannot initialize the OEM connection";
constexpr std::string_view kRequestFailedText =
    "The OEM package request failed; a valid prior checkpoint remains available";
constexpr std::string_view kRedirectLimitText = "The OEM package exceeded the redirect limit.";
constexpr std::string_view kMissingRedirectText = "Missing OEM redirect";
constexpr std::string_view kInvalidRedirectText = "Invalid OEM redirect URL";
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
constexpr std::string_view kCannotReadPartialText = "Cannot read the cached partial";
constexpr std::string_view kShortPartialText = "The cached partial is shorter than its checkpoint.";
constexpr std::string_view kCannotRewindText = "Cannot rewind the authenticated OEM package";
constexpr std::string_view kInvalidSizeOrDigestText = "The OEM package size or checksum is invalid.";
constexpr std::string_view kInterruptedText = "The OEM package transfer was interrupted";
constexpr std::string_view kOverflowText = "OEM package size overflow";
constexpr std::string_view kExceedsText = "The OEM package exceeds its expected size or the available cache budget.";
constexpr std::string_view kIncompleteText = "The OEM package is empty or incomplete.";
constexpr std::string_view kDigestText =
    "The OEM package SHA-256 does not match the catalog metadata. The file was rejected.";

// Both bounds are inclusive, so a status such as 304 is also handled as a redirect and fails when
// it carries no Location.
constexpr int kFirstRedirectStatus = 300;
constexpr int kLastRedirectStatus = 399;
constexpr int kPartialStatus = 206;
constexpr int kFullStatus = 200;

// Accepts tab and printable ASCII only. Other control characters and bytes above 0x7E make the
// header malformed, and an empty value passes.
bool is_integrity_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// An unsigned decimal header number, with the optional "+" HTTP tolerates.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // Only one sign is dropped: "+42" gives 42, while "+" and "++42" fail in parse_range_number,
  // which wants at least one digit and nothing else.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto number = parse_range_number(text);
  if (!number) return std::nullopt;
  return *number;
}

// Refuses a total that is zero, above the allowance or different from the offer's size. An absent
// expected size skips only the comparison.
Result<void> apply_size_rule(std::uint64_t total, std::optional<std::uint64_t> expected_size, std::uint64_t allowance) {
  if ((expected_size && *expected_size != total) || total == 0 || total > allowance) return fail(kSizeRuleText);
  return {};
}

// One refused address rejects the whole host, even if the others are acceptable, because the full
// list goes to the exchange and a connection could use any entry. An empty list or one longer than
// kMaxPackHostAddresses is refused too.
Result<std::vector<platform::IpAddress>> checked_addresses(const download::NetworkPolicy& network,
                                                           const std::string& host) {
  auto addresses = network.resolve(host);
  if (!addresses) return fail(ErrorKind::unavailable, kCannotResolveText);
  if (addresses->empty() || addresses->size() > kMaxPackHostAddresses) return fail(kRestrictedAddressText);
  for (const platform::IpAddress& address : *addresses) {
    if (!network.may_contact(address)) return fail(kRestrictedAddressText);
  }
  return addresses;
}

// Both read loops treat EPIPE as the end of the data, not as a read error, and let the byte count
// decide the outcome.
bool is_broken_pipe(const Error& error) { return error.code == EPIPE; }

}  // namespace

Result<std::string> normalized_oem_package_url(std::string_view vendor, std::string_view url) {
  auto address = vendors::oem::check_oem_package_url(vendor, url);
  if (!address) return fail(address.error());
  return std::move(address->text);
}

// A vendor without signer names is an error, not an empty list, so publisher verification is never
// started with nobody to match.
Result<std::vector<std::string>> oem_vendor_names(std::string_view vendor) {
  const std::span<const std::string_view> names = vendors::oem::oem_signer_names(vendor);
  if (names.empty()) return fail(kNoPublisherPolicyText);
  return std::vector<std::string>(names.begin(), names.end());
}

// A policy with no accepts_offer function accepts no offer.
bool is_verifiable_oem_offer(const model::VendorOffer& offer, const PackAddressPolicy& policy) {
  return policy.accepts_offer && policy.accepts_offer(offer);
}

bool ascii_differs_ignore_case(std::string_view left, std::string_view right) {
  return !base::equal_ignore_ascii_case(left, right);
}

Result<void> check_cancelled(const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(ErrorKind::cancelled, kCancelledText);
  return {};
}

// The checkpoint is optional; null asks for the whole pack. Every hop goes through the same
// sequence: parse, resolve, check the addresses, send. A redirect therefore gets the same address
// checks as the first URL.
Result<PackResponse> send_pack_request(const model::VendorOffer& offer, const std::atomic<bool>& cancel,
                                       const Checkpoint* checkpoint, const PackAddressPolicy& policy,
                                       const download::NetworkPolicy& network) {
  if (!policy.check_oem_package_url) return fail(download::kUnknownManufacturerText);
  auto normalized = policy.check_oem_package_url(offer.vendor, offer.package_url);
  if (!normalized) return fail(normalized.error());
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  std::string hop = std::move(*normalized);
  // Both timeouts get the smaller of the pack limit and the network policy's limit. Naming
  // nanoseconds explicitly converts the two durations to one type for std::min.
  const download::OfficialTimeouts timeouts{
      std::min<std::chrono::nanoseconds>(kPackRequestTimeout, network.request_timeout()),
      std::min<std::chrono::nanoseconds>(kPackRequestTimeout, network.request_timeout())};
  for (int redirects = 0;;) {
    auto url = formats::parse_absolute_url(hop);
    if (!url || url->host.empty()) return fail(kMissingHostText);
    auto addresses = checked_addresses(network, url->host);
    if (!addresses) return fail(addresses.error());
    std::vector<std::pair<std::string, std::string>> resume;
    // The range is asked for only at the exact address that the checkpoint recorded, since its
    // ETag and offset describe that resource; hops before it get a plain request. With an offset
    // of 1000 the header is "bytes=1000-", everything from byte 1000 on. If-Range makes a server
    // whose ETag has changed send the full pack with status 200 in place of a mismatched tail.
    if (checkpoint != nullptr && hop == checkpoint->final_url) {
      resume.emplace_back("range", "bytes=" + std::to_string(checkpoint->offset) + "-");
      resume.emplace_back("if-range", checkpoint->etag);
    }
    auto response =
        download::start_official_exchange(*url, std::move(*addresses), download::kUserAgent, timeouts, network,
                                          download::official_cancel_flag(&cancel), std::move(resume));
    if (!response) {
      // A cancel can itself make the exchange fail, so the flag is read first; otherwise a user's
      // cancel would be reported as an unavailable server.
      if (cancel.load()) return fail(ErrorKind::cancelled, kCancelledText);
      return fail(ErrorKind::unavailable, kRequestFailedText);
    }
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    const platform::HttpsResponseHead& head = (*response)->head();
    if (head.status < kFirstRedirectStatus || head.status > kLastRedirectStatus) {
      // The hop is returned along with the response because a later resume compares its address
      // with the checkpoint's final_url.
      return PackResponse{std::move(*response), std::move(hop)};
    }
    // Tested before the redirect is followed, so at most kMaxPackRedirects redirects are followed,
    // which means one more request than that.
    if (redirects == kMaxPackRedirects) return fail(kRedirectLimitText);
    auto location = integrity_header(head, "Location");
    if (!location) return fail(location.error());
    if (!*location) return fail(kMissingRedirectText);
    // Location may be relative, so it is resolved against the current hop. The result then has to
    // pass the vendor's URL policy before anything is sent to it. integrity_header returned a
    // copy, so the text does not depend on the response that is dropped below.
    auto target = download::resolve_against(hop, **location);
    if (!target) return fail(kInvalidRedirectText);
    auto next = policy.check_oem_package_url(offer.vendor, *target);
    if (!next) return fail(next.error());
    // The redirect's body is dropped unread with its exchange.
    response->reset();
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    hop = std::move(*next);
    ++redirects;
  }
}

// Three outcomes: an error for a repeated or malformed header, an empty optional for a missing
// one, and otherwise a copy of the value. Repeats are refused even when the values agree, so no
// caller has to choose between two.
Result<std::optional<std::string>> integrity_header(const platform::HttpsResponseHead& head, std::string_view name) {
  const std::vector<std::string_view> values = head.values(name);
  if (values.empty()) return std::optional<std::string>{};
  if (values.size() > 1) return fail(kRepeatedHeaderText);
  if (!is_integrity_text(values.front())) return fail(kMalformedHeaderText);
  return std::optional<std::string>(std::string(values.front()));
}

// A missing, repeated or malformed ETag counts as different, so only a clean exact match returns
// false.
bool header_differs(const platform::HttpsResponseHead& head, std::string_view expected) {
  auto etag = integrity_header(head, "ETag");
  return !etag || !*etag || **etag != expected;
}

// Takes digits only: empty text, signs, spaces and the "*" of an unknown total all fail.
Result<std::uint64_t> parse_range_number(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(kMalformedNumberText);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, as unsigned arithmetic would wrap silently. The largest value is
    // 18446744073709551615: with 1844674407370955161 read so far, a next digit of 5 just fits,
    // while for 6 the bound drops to 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(kNumberOverflowText);
    value = value * 10 + digit;
  }
  return value;
}

// Header checks come before the status is looked at, so a repeated or malformed integrity header
// fails any response. The allowance is the most bytes that the complete pack may have, not just
// the part still to come.
Result<ResponsePlan> classify_pack_response(int status, const platform::HttpsResponseHead& head,
                                            const Checkpoint* checkpoint, std::optional<std::uint64_t> expected_size,
                                            std::uint64_t allowance) {
  auto encoding = integrity_header(head, "Content-Encoding");
  if (!encoding) return fail(encoding.error());
  // A compressed body would make offsets, lengths and the digest refer to different bytes than the
  // pack's own, so only "identity" or no header is accepted.
  if (*encoding && **encoding != "identity") return fail(kEncodedText);
  auto etag = integrity_header(head, "ETag");
  if (!etag) return fail(etag.error());
  ResponsePlan plan;
  // Any other ETag leaves plan.etag empty. A 206 is then refused below, since nothing proves that
  // its bytes belong to the same pack as the partial.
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
    // The prefix test guarantees that the slash is at index 6 or later, so the subtraction cannot
    // wrap. "bytes 1000-4999/5000" has its slash at 15 and gives the nine characters "1000-4999".
    const std::string_view span = text.substr(6, slash - 6);
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return fail(kMalformedByteRangeText);
    auto first = parse_range_number(span.substr(0, dash));
    if (!first) return fail(first.error());
    auto last = parse_range_number(span.substr(dash + 1));
    if (!last) return fail(last.error());
    auto complete = parse_range_number(text.substr(slash + 1));
    if (!complete) return fail(complete.error());
    // The part must start at the checkpoint's offset and run to the last byte of the same total.
    // For offset 1000 and total 5000 that means 1000-4999/5000 and, if sent, a Content-Length of
    // 4000. The order matters: complete is known to be above zero before 1 is subtracted, and to
    // be above first before the length is compared.
    const bool exact = *first == checkpoint->offset && *complete == checkpoint->total && *last >= *first &&
                       *complete > 0 && *last == *complete - 1 && (!length || *length == *complete - *first);
    if (!exact) return fail(kRangeMismatchText);
    if (auto sized = apply_size_rule(*complete, expected_size, allowance); !sized) return fail(sized.error());
    plan.total_known = true;
    plan.total = *complete;
    plan.continues_checkpoint = true;
    return plan;
  }
  // A 200 is also a valid answer to a resume request, for example when If-Range no longer matches.
  // The plan is then not marked as continuing the checkpoint, so the body counts from byte zero.
  if (status == kFullStatus) {
    if (*range) return fail(kUnexpectedRangeText);
    // The offer's size takes precedence over Content-Length. With neither, the plan goes back
    // without a total, and no size check has been made here.
    const std::optional<std::uint64_t> total = expected_size ? expected_size : length;
    if (!total) return plan;
    if (auto sized = apply_size_rule(*total, expected_size, allowance); !sized) return fail(sized.error());
    // Needed because the total may have come from the offer, in which case the size rule has not
    // looked at Content-Length.
    if (length && *length != *total) return fail(kSizeRuleText);
    plan.total_known = true;
    plan.total = *total;
    return plan;
  }
  return fail(ErrorKind::unavailable, "The OEM package server returned HTTP " + std::to_string(status) + ".");
}

// Returns the hasher unfinished so that the bytes still to arrive can be added to it. Exactly
// length bytes are hashed; anything beyond them in the partial is ignored, and a length of zero
// gives a fresh hasher.
Result<base::Hasher> hash_partial_prefix(int partial_descriptor, std::uint64_t length,
                                         const std::atomic<bool>& cancel) {
  if (auto start = platform::set_file_position(partial_descriptor, 0); !start) return fail(kCannotReadPartialText);
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::vector<char> block(kPackReadBlockBytes);
  for (std::uint64_t remaining = length; remaining > 0;) {
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    // The last block is cut to what remains, so bytes written after the checkpoint stay out of the
    // digest. With a block of 1000 and a length of 2500 the requests are 1000, 1000 and 500.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size()));
    auto read = platform::read_at_position(partial_descriptor, std::span(block).first(wanted));
    if (!read && !is_broken_pipe(read.error())) return fail(kCannotReadPartialText);
    // Data that ends while bytes are still owed means the checkpoint promises more than the disk
    // holds.
    if (!read || *read == 0) return fail(kShortPartialText);
    hasher.update(std::string_view(block.data(), *read));
    remaining -= *read;
  }
  return hasher;
}

// The publisher is verified first, then size and digest are taken through the file handle which
// that verification returned. The path is not opened again, so replacing the file at that path in
// between cannot swap in other bytes for the hash.
Result<VerifiedPack> verify_finished_pack(const model::VendorOffer& offer, const std::filesystem::path& path,
                                          std::string_view file_name, std::string_view expected_sha256,
                                          std::uint64_t expected_size, const std::atomic<bool>& cancel,
                                          std::uint64_t now_unix_seconds) {
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  auto names = oem_vendor_names(offer.vendor);
  if (!names) return fail(names.error());
  auto verified = trust::verify_publisher(path, std::nullopt, *names, true);
  if (!verified) return fail(verified.error());
  const int descriptor = verified->file().descriptor();
  // The hash must begin at byte zero wherever the handle's position was left; a start further on
  // would give a short count and a wrong digest.
  if (auto rewound = platform::seek_to_start(descriptor); !rewound) return fail(kCannotRewindText);
  if (expected_size == 0 || expected_size > kMaxPackBytes ||
      !base::is_hex_any_case(expected_sha256, base::kSha256HexLength)) {
    return fail(kInvalidSizeOrDigestText);
  }
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::vector<std::byte> block(kPackReadBlockBytes);
  std::uint64_t count = 0;
  for (;;) {
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    auto read = platform::read_some(descriptor, block);
    if (!read && !is_broken_pipe(read.error())) return fail(kInterruptedText);
    if (!read || *read == 0) break;
    if (*read > std::numeric_limits<std::uint64_t>::max() - count) return fail(kOverflowText);
    count += *read;
    // Stops at the first block that passes the expected size, before hashing it, so an oversized
    // file is not read to its end.
    if (count > std::min(expected_size, kMaxPackBytes)) return fail(kExceedsText);
    hasher.update(std::string_view(reinterpret_cast<const char*>(block.data()), *read));
  }
  if (count == 0 || count != expected_size) return fail(kIncompleteText);
  std::string digest = hasher.finish_hex();
  // Case is ignored because the expected digest may be written in either case; the receipt below
  // carries the computed digest, not the caller's text.
  if (ascii_differs_ignore_case(digest, expected_sha256)) return fail(kDigestText);
  // A cancel that arrives during the last read or the comparison still wins, so no receipt is
  // issued after it was seen.
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  return VerifiedPack{.offer_id = offer.id,
                      .file_name = std::string(file_name),
                      .sha256 = std::move(digest),
                      .size = count,
                      .publisher = verified->identity(),
                      .verified_at = now_unix_seconds};
}

}  // namespace quillet::provider_download
