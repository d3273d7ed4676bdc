/*
 * Reads a ZIP archive's directory and members from the package host with byte-range requests, and
 * streams the whole archive into a file while hashing it. fetch_msi_zip_metadata comes first: it
 * checks the address, reads the archive's tail to find the central directory, then reads that
 * directory. The metadata it returns carries the client, ETag and total size that the later reads
 * and the full transfer reuse. Those requests send the ETag as a precondition, so that bytes from
 * separate requests belong to one revision of the archive.
 */
#include "vendors/msi/msi_archive_transfer.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "base/digest.h"
#include "vendors/msi/msi_hosts.h"

namespace quillet::vendors::msi {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Joins the segments with slashes, so "a" and "b" give "/a/b", and a URL without segments gives
// "/".
std::string path_of(const formats::Url& url) {
  std::string path;
  for (const std::string& segment : url.path) path += "/" + segment;
  return path.empty() ? "/" : path;
}

// Dereferences the client's network pointer, so the client must come from
// open_msi_metadata_client, which sets it.
Result<std::unique_ptr<downloads::OfficialResponse>> send(const MsiClient& client, downloads::OfficialTimeouts timeouts,
                                                          Headers headers,
                                                          const downloads::OfficialCancel& cancel = {}) {
  return downloads::start_official_exchange(client.url, client.addresses, kMsiMetadataUserAgent, timeouts,
                                            *client.network, cancel, std::move(headers));
}

// A suffix range asks for the last bytes without knowing the archive's size, which only the answer
// tells. A shorter file is answered in full.
Headers tail_headers() { return {{"range", "bytes=-" + std::to_string(kMsiTailBytes)}, {"cache-control", "no-cache"}}; }

// The member reader's range reads, each one pinned range request; the first
// refusal's own sentence is kept so it reaches the caller in place of the ZIP
// reader's wording.
class RemoteRangeSource final : public formats::RangeSource {
 public:
  // Holds a reference, so the metadata must outlive the source.
  explicit RemoteRangeSource(const MsiArchiveMetadata& metadata) : metadata_(metadata) {}
  std::uint64_t size() const override { return metadata_.total_size; }
  formats::RangeResult<std::string> read(std::uint64_t offset, std::uint64_t length, std::uint64_t maximum) override {
    // The offset is compared with the size before the subtraction, which could otherwise wrap.
    // With 100 bytes in total, offset 90 and length 20, only 10 remain and the read is outside.
    if (length == 0 || length > maximum || offset > metadata_.total_size || length > metadata_.total_size - offset) {
      return std::unexpected(formats::RangeRefusal::outside);
    }
    auto bytes = read_msi_range(metadata_, offset, length, maximum);
    if (!bytes) {
      if (!failure_) failure_ = bytes.error();
      return std::unexpected(formats::RangeRefusal::truncated);
    }
    return std::move(*bytes);
  }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  const MsiArchiveMetadata& metadata_;
  std::optional<Error> failure_{};
};

}  // namespace

Result<formats::Url> check_msi_package_url(std::string_view address) {
  auto url = formats::parse_absolute_url(address);
  if (!url) return fail("Invalid MSI URL");
  const std::string path = path_of(*url);
  // Whole paths are compared, so nothing beside the two known archives passes. An explicit port is
  // accepted if it equals the default one.
  const bool inside = url->scheme == "https" &&
                      (url->host == hosts::kMsiDownloadHost || url->host == hosts::kMsiMirrorHost) &&
                      url->username.empty() && url->password.empty() && url->port.value_or(kMsiPort) == kMsiPort &&
                      !url->query && !url->fragment && (path == kMsiLanArchivePath || path == kMsiAudioArchivePath);
  if (!inside) return fail("MSI URL is outside the official package policy");
  return url;
}

Result<MsiClient> open_msi_metadata_client(const formats::Url& url, const downloads::NetworkPolicy& network) {
  if (url.host.empty()) return fail("Missing MSI host");
  auto addresses = network.resolve(url.host);
  if (!addresses) return fail(ErrorKind::unavailable, "Cannot resolve MSI");
  // One unacceptable address refuses the host, since the exchange is handed the entire list. The
  // empty list needs its own test because all_of holds for it.
  if (addresses->empty() || addresses->size() > kMsiMaxAddresses ||
      !std::ranges::all_of(*addresses, [&](const platform::IpAddress& a) { return network.may_contact(a); })) {
    return fail("MSI did not resolve to accepted public addresses");
  }
  if (!platform::https_client_available())
    return fail(ErrorKind::unavailable, "Cannot initialize MSI metadata transport");
  // Only the policy's address is kept, so the policy must outlive the client and any metadata
  // holding it.
  return MsiClient{.url = url, .addresses = std::move(*addresses), .network = &network};
}

Result<MsiPartialContent> parse_partial_content(downloads::OfficialResponse& response,
                                                const std::optional<MsiExpectedRange>& expected,
                                                std::optional<std::string_view> expected_etag, std::uint64_t maximum) {
  auto head = check_msi_range_head(response.head(), expected, expected_etag, maximum);
  if (!head) return fail(head.error());
  auto body = downloads::read_official_body(response, static_cast<std::size_t>(maximum));
  if (!body) return fail(body.error().kind, "Cannot read MSI metadata");
  // Both ends of the range are inclusive, hence the 1: bytes 100 to 199 make a body of 100.
  if (body->size() != head->last - head->first + 1) return fail("Truncated MSI byte range");
  return MsiPartialContent{.body = std::move(*body),
                           .etag = std::move(head->etag),
                           .first = head->first,
                           .last = head->last,
                           .total = head->total};
}

Result<MsiArchiveMetadata> fetch_msi_zip_metadata(std::string_view address, const downloads::NetworkPolicy& network) {
  auto url = check_msi_package_url(address);
  if (!url) return fail(url.error());
  auto client = open_msi_metadata_client(*url, network);
  if (!client) return fail(client.error());
  auto response = send(*client, kMsiRangeTimeouts, tail_headers());
  if (!response) return fail(response.error().kind, "MSI metadata request failed");
  const int status = (*response)->head().status;
  // One redirect at most is followed; the mirror's answer goes straight to the range check below.
  if (status == 302 || status == 307) {
    const auto location = msi_header_text((*response)->head(), "location");
    if (!location) return fail("MSI redirect omitted target");
    auto target = check_msi_package_url(*location);
    if (!target) return fail(target.error());
    // The hop may lead only from the download host to the mirror, and only to the same path.
    if (url->host != hosts::kMsiDownloadHost || target->host != hosts::kMsiMirrorHost ||
        path_of(*url) != path_of(*target)) {
      return fail("Unexpected MSI package redirect");
    }
    response->reset();
    // The mirror's own addresses pass the same policy. This client ends up in the metadata, so
    // later reads go to the mirror directly.
    client = open_msi_metadata_client(*target, network);
    if (!client) return fail(client.error());
    response = send(*client, kMsiRangeTimeouts, tail_headers());
    if (!response) return fail(response.error().kind, "MSI mirror metadata request failed");
  }
  // Neither size nor ETag is known yet, so nothing is expected here; the tail's position is
  // checked just below.
  auto tail = parse_partial_content(**response, std::nullopt, std::nullopt, kMsiTailBytes);
  if (!tail) return fail(tail.error());
  response->reset();
  // An archive 1000 bytes longer than the tail must start at 1000; one no longer than the tail
  // must start at 0.
  const std::uint64_t expected_first = tail->total > kMsiTailBytes ? tail->total - kMsiTailBytes : 0;
  if (tail->first != expected_first || tail->last != tail->total - 1) return fail("MSI returned the wrong ZIP tail");
  auto end = formats::zip::read_zip_end_record(tail->body, tail->total, kZipNoDirectoryText);
  if (!end) return fail(end.error());
  // Filled before the entries are known because read_msi_range takes its client, ETag and size
  // from here.
  MsiArchiveMetadata metadata{.client = std::move(*client),
                              .etag = std::move(tail->etag),
                              .total_size = tail->total,
                              .directory_offset = end->directory_offset,
                              .entries = {}};
  // An empty archive ends here with no entries; read_msi_range would refuse a zero length.
  if (end->entry_count == 0) return metadata;
  auto directory = read_msi_range(metadata, end->directory_offset, end->directory_size, kMsiDirectoryMaxBytes);
  if (!directory) return fail(directory.error());
  auto entries = formats::zip::parse_zip_central_directory(*directory, end->entry_count, end->directory_offset, false);
  if (!entries) return fail(entries.error());
  metadata.entries = std::move(*entries);
  return metadata;
}

Result<std::string> read_msi_range(const MsiArchiveMetadata& metadata, std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t maximum) {
  // Ruling out zero and overflow first keeps the next line from wrapping. Offset 100 with length
  // 50 gives 149, sent as "bytes=100-149".
  if (length < 1 || offset > std::numeric_limits<std::uint64_t>::max() - length) return fail("Invalid MSI read range");
  const std::uint64_t last = offset + length - 1;
  if (length > maximum || last >= metadata.total_size) return fail("MSI metadata read exceeds its limit");
  auto response = send(metadata.client, kMsiRangeTimeouts,
                       {{"range", "bytes=" + std::to_string(offset) + "-" + std::to_string(last)},
                        {"if-match", metadata.etag},
                        {"cache-control", "no-cache"}});
  if (!response) return fail(response.error().kind, "MSI metadata range request failed");
  auto content =
      parse_partial_content(**response, MsiExpectedRange{offset, last, metadata.total_size}, metadata.etag, maximum);
  if (!content) return fail(content.error());
  return std::move(content->body);
}

Result<std::string> read_remote_zip_member(const MsiArchiveMetadata& metadata, const formats::zip::ZipEntry& entry) {
  RemoteRangeSource source(metadata);
  auto member = formats::zip::read_zip_member(source, entry, metadata.directory_offset);
  // A read refused as outside records no failure, and then the ZIP reader's own error is returned.
  if (!member && source.failure()) return fail(*source.failure());
  return member;
}

// Returns the digest of the bytes written; comparing it with an expected one is left to the
// caller. After a failure the file keeps what was written so far.
Result<std::string> transfer_msi_archive(const MsiArchiveMetadata& metadata, platform::ExclusiveFile& file,
                                         const std::atomic<bool>& cancel, const MsiTransferProgress& progress) {
  auto response = send(metadata.client, kMsiTransferTimeouts, {{"if-match", metadata.etag}},
                       downloads::official_cancel_flag(&cancel));
  if (!response) {
    // A raised flag may be what ended the exchange, so it is asked first and reported as a
    // cancellation.
    if (cancel.load()) return fail(ErrorKind::cancelled, kMsiCancelledText);
    return fail(response.error().kind, "MSI package transfer failed");
  }
  if (!is_reviewed_msi_transfer_head((*response)->head(), metadata.etag, metadata.total_size)) {
    return fail(ErrorKind::unavailable, "MSI archive revision changed; scan and review again");
  }
  // The deadline counts from the accepted head and is tested between reads, so it does not cut
  // short a read already waiting.
  const auto started = std::chrono::steady_clock::now();
  base::Hasher sha256(base::DigestAlgorithm::sha256);
  if (cancel.load()) return fail(ErrorKind::cancelled, kMsiCancelledText);
  std::vector<std::byte> piece(kMsiTransferPieceBytes);
  std::uint64_t received = 0;
  while (true) {
    if (std::chrono::steady_clock::now() - started > kMsiTransferDeadline) {
      return fail(ErrorKind::timed_out, "MSI download exceeded the transfer deadline");
    }
    auto read = (*response)->read(piece);
    if (!read) {
      if (cancel.load()) return fail(ErrorKind::cancelled, kMsiCancelledText);
      return fail(read.error().kind, "MSI package transfer was interrupted");
    }
    // Zero bytes mark the end of the body. The digest is returned only if the length is exact and
    // the flush succeeded.
    if (*read == 0) {
      if (received != metadata.total_size || cancel.load())
        return fail(ErrorKind::io, "MSI package transfer is incomplete");
      if (auto flushed = file.flush(); !flushed) return fail(flushed.error().kind, "Cannot persist MSI package");
      return sha256.finish_hex();
    }
    if (*read > std::numeric_limits<std::uint64_t>::max() - received) return fail("MSI package length overflow");
    received += *read;
    // Tested before the write, so the file never grows past the expected size: with 900 of 1000
    // bytes received, a piece of 200 is refused unwritten.
    if (received > metadata.total_size) return fail("MSI transfer exceeded the advertised package length");
    const auto bytes = std::span<const std::byte>(piece).first(*read);
    if (auto written = file.write_all(bytes); !written) return fail(written.error().kind, "Cannot store MSI package");
    sha256.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (progress) progress(received, metadata.total_size);
    // Asked after the progress call too, so a cancellation raised there stops the transfer before
    // another read.
    if (cancel.load()) return fail(ErrorKind::cancelled, kMsiCancelledText);
  }
}

}  // namespace quillet::vendors::msi
