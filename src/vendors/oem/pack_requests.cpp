/*
 * Requests a manufacturer's pack and judges the bytes that arrive. The request follows redirects
 * by hand: each address passes the policy and the host's resolved addresses pass the network rules
 * before the exchange starts, and the first answer that is not a redirect goes back to the caller
 * whatever its status. A stored prefix can be hashed again, so that a resumed transfer continues
 * from that digest state instead of from nothing. The finished file is checked for signature, size
 * and digest in one go. No state is kept between calls, and a raised cancel flag comes back as
 * ErrorKind::cancelled, which the download code tells apart from other failures.
 */
#include "vendors/oem/pack_requests.h"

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

namespace quillet::vendors::oem {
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
constexpr std::string_view kCannotReadPartialText = "Cannot read the cached partial";
constexpr std::string_view kShortPartialText = "The cached partial is shorter than its checkpoint.";
constexpr std::string_view kInvalidSizeOrDigestText = "The OEM package size or checksum is invalid.";
constexpr std::string_view kExceedsText = "The OEM package exceeds its expected size or the available cache budget.";
constexpr std::string_view kIncompleteText = "The OEM package is empty or incomplete.";
constexpr std::string_view kDigestText =
    "The OEM package SHA-256 does not match the catalog metadata. The file was rejected.";

// One refused address refuses the whole host; the list is not filtered down to the permitted ones.
// The caller passes this same list to the exchange, so what was checked here is what the request
// is given. An empty list, or one of more than kMaxPackHostAddresses, is refused as restricted
// too.
Result<std::vector<platform::IpAddress>> checked_addresses(const downloads::NetworkPolicy& network,
                                                           const std::string& host) {
  auto addresses = network.resolve(host);
  if (!addresses) return fail(ErrorKind::unavailable, kCannotResolveText);
  if (addresses->empty() || addresses->size() > kMaxPackHostAddresses) return fail(kRestrictedAddressText);
  for (const platform::IpAddress& address : *addresses) {
    if (!network.may_contact(address)) return fail(kRestrictedAddressText);
  }
  return addresses;
}

// hash_partial_prefix takes a read that fails with EPIPE as the end of the data, so it reports a
// short partial and not an unreadable one.
bool is_broken_pipe(const Error& error) { return error.code == EPIPE; }

}  // namespace

Result<std::string> normalized_oem_package_url(std::string_view vendor, std::string_view url) {
  auto address = vendors::oem::check_oem_package_url(vendor, url);
  if (!address) return fail(address.error());
  return std::move(address->text);
}

// An unknown manufacturer has no signer names and is an error here, so verify_finished_pack stops
// before it could check a signature against an empty list.
Result<std::vector<std::string>> oem_vendor_names(std::string_view vendor) {
  const std::span<const std::string_view> names = vendors::oem::oem_signer_names(vendor);
  if (names.empty()) return fail(kNoPublisherPolicyText);
  return std::vector<std::string>(names.begin(), names.end());
}

// An unset accepts_offer means no offer is accepted; calling an empty std::function would throw.
bool is_verifiable_oem_offer(const model::VendorOffer& offer, const PackAddressPolicy& policy) {
  return policy.accepts_offer && policy.accepts_offer(offer);
}

bool ascii_differs_ignore_case(std::string_view left, std::string_view right) {
  return !base::equal_ignore_ascii_case(left, right);
}

// The error kind matters as much as the text: download_oem_provider_pack and reuse_verified_pack
// test for ErrorKind::cancelled to decide whether files are kept or the download ends.
Result<void> check_cancelled(const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(ErrorKind::cancelled, kCancelledText);
  return {};
}

Result<PackResponse> send_pack_request(const model::VendorOffer& offer, const std::atomic<bool>& cancel,
                                       const Checkpoint* checkpoint, const PackAddressPolicy& policy,
                                       const downloads::NetworkPolicy& network) {
  if (!policy.check_oem_package_url) return fail(downloads::kUnknownManufacturerText);
  auto normalized = policy.check_oem_package_url(offer.vendor, offer.package_url);
  if (!normalized) return fail(normalized.error());
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  std::string hop = std::move(*normalized);
  const downloads::OfficialTimeouts timeouts{
      std::min<std::chrono::nanoseconds>(kPackRequestTimeout, network.request_timeout()),
      std::min<std::chrono::nanoseconds>(kPackRequestTimeout, network.request_timeout())};
  // The loop has no condition of its own; it ends by a return. With kMaxPackRedirects at 3, the
  // counter goes 0, 1, 2, 3, so up to four requests are sent and a redirect in the fourth answer
  // is refused.
  for (int redirects = 0;;) {
    auto url = formats::parse_absolute_url(hop);
    if (!url || url->host.empty()) return fail(kMissingHostText);
    auto addresses = checked_addresses(network, url->host);
    if (!addresses) return fail(addresses.error());
    std::vector<std::pair<std::string, std::string>> resume;
    // The range belongs to the address that gave the first part, so an earlier hop gets a plain
    // request. A checkpoint offset of 1000 asks for "bytes=1000-", and If-Range makes the server
    // send the full pack with status 200 when its entity tag is no longer the stored one.
    if (checkpoint != nullptr && hop == checkpoint->final_url) {
      resume.emplace_back("range", "bytes=" + std::to_string(checkpoint->offset) + "-");
      resume.emplace_back("if-range", checkpoint->etag);
    }
    auto response =
        downloads::start_official_exchange(*url, std::move(*addresses), downloads::kUserAgent, timeouts, network,
                                           downloads::official_cancel_flag(&cancel), std::move(resume));
    if (!response) {
      // A cancel also makes the exchange fail, so the flag is read first; otherwise the user's own
      // cancel would be reported as a network failure.
      if (cancel.load()) return fail(ErrorKind::cancelled, kCancelledText);
      return fail(ErrorKind::unavailable, kRequestFailedText);
    }
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    const platform::HttpsResponseHead& head = (*response)->head();
    // Error statuses leave here as well as successful ones; classify_pack_response judges them.
    if (head.status < kFirstRedirectStatus || head.status > kLastRedirectStatus) {
      return PackResponse{std::move(*response), std::move(hop)};
    }
    if (redirects == kMaxPackRedirects) return fail(kRedirectLimitText);
    auto location = integrity_header(head, "Location");
    if (!location) return fail(location.error());
    if (!*location) return fail(kMissingRedirectText);
    auto target = downloads::resolve_against(hop, **location);
    if (!target) return fail(kInvalidRedirectText);
    // The target of a redirect has to pass the same manufacturer rule as the offer's own address,
    // and the normalized text it returns becomes the next hop. A relative Location was resolved
    // against the current hop just before.
    auto next = policy.check_oem_package_url(offer.vendor, *target);
    if (!next) return fail(next.error());
    // The redirect's body is dropped unread with its exchange.
    response->reset();
    // From the reset on, `head` refers to a destroyed response and must not be read; the location
    // was copied out of it earlier.
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    hop = std::move(*next);
    ++redirects;
  }
}

Result<base::Hasher> hash_partial_prefix(const platform::FileHandle& partial, std::uint64_t length,
                                         const std::atomic<bool>& cancel) {
  // The partial is read from its start whatever its position was. Afterwards the position equals
  // `length`, which is where a resumed transfer writes its next block. A length of 0 reads nothing
  // and yields the state of an empty hash, which is how a new download starts.
  if (auto start = platform::set_file_position(partial, 0); !start) return fail(kCannotReadPartialText);
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::vector<char> block(kPackReadBlockBytes);
  for (std::uint64_t remaining = length; remaining > 0;) {
    if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
    // Limiting the last read keeps bytes behind the checkpoint out of the digest. For a length of
    // 150,000 with full reads, the blocks are 65,536, 65,536 and 18,928 bytes.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size()));
    auto read = platform::read_at_position(partial, std::span(block).first(wanted));
    if (!read && !is_broken_pipe(read.error())) return fail(kCannotReadPartialText);
    if (!read || *read == 0) return fail(kShortPartialText);
    hasher.update(std::string_view(block.data(), *read));
    remaining -= *read;
  }
  return hasher;
}

Result<VerifiedPack> verify_finished_pack(const model::VendorOffer& offer, const std::filesystem::path& path,
                                          std::string_view file_name, std::string_view expected_sha256,
                                          std::uint64_t expected_size, const std::atomic<bool>& cancel,
                                          std::uint64_t now_unix_seconds) {
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  // The expectation is tested before the file is opened, so a malformed digest or a size of 0 is
  // refused without the cost of a signature check.
  if (expected_size == 0 || expected_size > kMaxPackBytes ||
      !base::is_hex_any_case(expected_sha256, base::kSha256HexLength)) {
    return fail(kInvalidSizeOrDigestText);
  }
  auto names = oem_vendor_names(offer.vendor);
  if (!names) return fail(names.error());
  // The file's own digest comes from the very reads that checked its signature,
  // through the handle that still holds it, so both checks judge the same bytes.
  auto verified = trust::verify_publisher_and_sha256(path, *names, true);
  if (!verified) return fail(verified.error());
  const trust::HeldFileDigest& held = verified->digest().value();
  // A longer file and a shorter one are told apart only for the message; the size must match
  // exactly before the digest is compared. The comparison ignores case because catalogs may write
  // the hexadecimal digits in either.
  if (held.size > expected_size) return fail(kExceedsText);
  if (held.size == 0 || held.size != expected_size) return fail(kIncompleteText);
  if (ascii_differs_ignore_case(held.sha256, expected_sha256)) return fail(kDigestText);
  if (auto stop = check_cancelled(cancel); !stop) return fail(stop.error());
  return VerifiedPack{.offer_id = offer.id,
                      .file_name = std::string(file_name),
                      .sha256 = held.sha256,
                      .size = held.size,
                      .publisher = verified->identity(),
                      .verified_at = now_unix_seconds};
}

}  // namespace quillet::vendors::oem
