/*
 * Finds a newer release, downloads its package and passes it on for installation, with one pending
 * offer tying the steps together. A check drops the old offer, asks the endpoints in turn,
 * compares versions, tests the signature's key and trusted comment, and stores the result under a
 * fresh rid. A download works on a copy of that offer, streams the package through the verifier
 * into a partial, and records the path only if the offer still stands. mutex_ guards pending_ and
 * next_rid_ and is not held during network requests or the self-upgrade.
 */
#include "updater/app_updater.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "base/uuid.h"
#include "downloads/download_store.h"
#include "downloads/official_metadata.h"
#include "downloads/response_head.h"
#include "formats/url.h"
#include "platform/cache_files.h"
#include "platform/file_system.h"

namespace quillet::updater {
namespace {

constexpr std::size_t kReadPieceBytes = 65'536;
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kPackagePrefix = "update-";
constexpr std::string_view kPackageSuffix = ".package";
constexpr std::string_view kUserAgent = "Quillet Driver updater";
constexpr std::string_view kLockFileName = ".update-download.lock";
constexpr std::string_view kFolderBusyText = "Another update download is using the update folder.";
constexpr downloads::StoreLockRules kLockRules{.file_name = kLockFileName, .busy_text = kFolderBusyText};

// Only the holder of the folder's lock writes a partial, so one that is there
// when the lock is taken is what a killed download left.
bool is_abandoned_partial(std::string_view name) {
  // The suffix test must come first, as it keeps the subtraction from wrapping below zero. A file
  // such as notes.part stays, because notes is no version 4 UUID.
  return name.ends_with(kPartSuffix) && base::parse_v4_uuid(name.substr(0, name.size() - kPartSuffix.size()));
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<formats::Url> https_url(Result<formats::Url> url) {
  if (!url || url->scheme != "https") return fail(kEndpointAddressText);
  return std::move(*url);
}

// The download layer words its failures for the vendor sources; the updater's own words say which
// server failed.
Error server_failure(const Error& error) {
  // Only the text is replaced; kind and code pass through, so a caller can still tell a timeout
  // from a cancelled transfer.
  switch (error.kind) {
    case ErrorKind::timed_out: return {.text = std::string(kServerTimeoutText), .kind = error.kind, .code = error.code};
    case ErrorKind::cancelled:
      return {.text = std::string(kDownloadCancelledText), .kind = error.kind, .code = error.code};
    case ErrorKind::invalid: return {.text = std::string(kServerAddressText), .kind = error.kind, .code = error.code};
    default: return {.text = std::string(kServerUnreachableText), .kind = error.kind, .code = error.code};
  }
}

// The final answer of an address whose redirects are followed, each new address again an HTTPS
// address that the network policy admits; only a 200 answer comes back.
Result<std::unique_ptr<downloads::OfficialResponse>> fetch_following(std::string_view address,
                                                                     std::chrono::milliseconds timeout,
                                                                     const downloads::NetworkPolicy& network) {
  auto url = https_url(formats::parse_absolute_url(address));
  if (!url) return std::unexpected(std::move(url.error()));
  const downloads::OfficialTimeouts timeouts{.read = timeout, .total = timeout};
  for (int hop = 0;; ++hop) {
    auto addresses = downloads::resolve_official_host(*url, network);
    if (!addresses) return std::unexpected(server_failure(addresses.error()));
    auto response = downloads::start_official_exchange(*url, std::move(*addresses), kUserAgent, timeouts, network);
    if (!response) return std::unexpected(server_failure(response.error()));
    const platform::HttpsResponseHead& head = (*response)->head();
    if (head.status == 200) return response;
    const std::vector<std::string_view> locations = head.values("Location");
    // A redirect needs exactly one Location. With none or several there is no single target, so
    // such a 302 is reported by its status, like a 404.
    if (!is_redirect(head.status) || locations.size() != 1) {
      return fail(ErrorKind::unavailable, std::string(kEndpointStatusPrefix) + std::to_string(head.status) + ".");
    }
    // hop counts the redirects already followed. With a limit of 3, the answers at hops 0, 1 and 2
    // may redirect and a redirect at hop 3 fails, so at most four requests go out.
    if (hop == kMaxUpdateRedirects) return fail(kUpdateRedirectLimitText);
    auto next = https_url(formats::parse_url_against(locations.front(), *url));
    if (!next) return std::unexpected(std::move(next.error()));
    url = std::move(next);
  }
}

Result<ReleaseDescription> fetch_description(std::string_view endpoint, std::chrono::milliseconds timeout,
                                             const downloads::NetworkPolicy& network) {
  auto response = fetch_following(endpoint, timeout, network);
  if (!response) return std::unexpected(std::move(response.error()));
  // The head is judged before the body is read, so an answer refused here costs no further
  // transfer. The size test after the read keeps the limit whatever the reader returns.
  if (!downloads::is_whole_metadata_answer((*response)->head(), kMaxDescriptionBytes)) {
    return fail(kDescriptionTooLargeText);
  }
  auto body = downloads::read_official_body(**response, kMaxDescriptionBytes);
  if (!body) return std::unexpected(server_failure(body.error()));
  if (body->size() > kMaxDescriptionBytes) return fail(kDescriptionTooLargeText);
  return read_release_description(*body);
}

// The package streamed into a new file of the staging folder and verified on the way; only a
// verified package gets its final name, and nothing of a failed download stays behind.
Result<std::filesystem::path> fetch_package(const ReleaseDescription& description, const PublicKey& key,
                                            const ReleaseSignature& signature, std::chrono::milliseconds timeout,
                                            const downloads::NetworkPolicy& network,
                                            const std::filesystem::path& staging_folder, base::UuidSource& uuids,
                                            const DownloadEvents& events) {
  // store stays alive until the function returns, so the lock covers the sweep, the transfer and
  // the rename. Sweeping before the lock is held could delete a partial that another download is
  // still writing.
  auto store = downloads::open_locked_store(staging_folder, true, kLockRules);
  if (!store) return std::unexpected(std::move(store.error()));
  downloads::remove_abandoned_files(store->folder, is_abandoned_partial);
  const platform::FolderHandle& folder = store->folder.folder();
  auto uuid = uuids.next_v4();
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  // A UUID plus the part suffix is the pattern that is_abandoned_partial recognises, so a later
  // download can sweep this file if the process dies. Remove access is requested now because the
  // failure paths delete through this handle.
  auto file =
      platform::ExclusiveFile::open(folder, *uuid + std::string(kPartSuffix), {.write = true, .remove = true}, true);
  if (!file) return std::unexpected(std::move(file.error()));

  auto transfer = [&]() -> Result<void> {
    auto response = fetch_following(description.url, timeout, network);
    if (!response) return std::unexpected(std::move(response.error()));
    if (!downloads::is_whole_metadata_answer((*response)->head(), kMaxPackageBytes)) return fail(kPackageTooLargeText);
    const std::optional<std::uint64_t> announced = downloads::announced_length((*response)->head());
    if (events) events({.kind = DownloadEvent::Kind::started, .content_length = announced});
    PackageVerifier verifier(key, signature);
    std::vector<std::byte> piece(kReadPieceBytes);
    std::uint64_t received = 0;
    while (true) {
      auto read = (*response)->read(piece);
      if (!read) return std::unexpected(server_failure(read.error()));
      if (*read == 0) break;
      received += *read;
      // The count is tested before the piece is used, so bytes past a limit reach neither the
      // verifier nor the disk. With 100 bytes announced, a piece that brings received to 101 fails
      // at once; without an announced length only the package limit applies.
      if (received > kMaxPackageBytes || (announced && received > *announced)) return fail(kPackageTooLargeText);
      const std::span<const std::byte> bytes(piece.data(), *read);
      if (auto updated = verifier.update({reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !updated) {
        return updated;
      }
      if (auto written = file->write_all(bytes); !written) return written;
      if (events) events({.kind = DownloadEvent::Kind::progress, .chunk_length = *read});
    }
    // Tested before the signature, so a connection that ends early is reported as an incomplete
    // download and not as a bad signature.
    if (announced && received != *announced) return fail(kPackageIncompleteText);
    if (auto verified = verifier.finish(); !verified) return verified;
    // The contents are flushed before the rename, and the folder after it, so that the final name
    // does not become durable ahead of its data.
    if (auto flushed = file->flush(); !flushed) return flushed;
    return {};
  };
  if (auto transferred = transfer(); !transferred) {
    // The result is dropped so that the caller sees the transfer's error; a partial that cannot be
    // removed is left to the next download's sweep.
    static_cast<void>(file->remove());
    return std::unexpected(std::move(transferred.error()));
  }
  // The parsed version's text holds only digits, letters, dots and hyphens, so the server cannot
  // add a path separator. Version 1.2.3-beta.2 gives update-1.2.3-beta.2.package, and a repeated
  // download replaces it.
  const std::string name = std::string(kPackagePrefix) + description.version.text() + std::string(kPackageSuffix);
  if (auto renamed = file->rename_replacing(name); !renamed) {
    static_cast<void>(file->remove());
    return std::unexpected(std::move(renamed.error()));
  }
  if (auto flushed = folder.flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  // This comes before download() records the package, so a handler must not call install from
  // here: on a first download it would still get kNotDownloadedText.
  if (events) events({.kind = DownloadEvent::Kind::finished});
  return staging_folder / name;
}

// The manifest is not signed; the signature's trusted comment is. An offer is taken only when the
// signed comment names the offered version, newer than the running one, and the installer's file
// name as it ends the download address: an old installer cannot be offered as a new one.
Result<void> check_binding(std::string_view trusted_comment, const ReleaseDescription& description,
                           const formats::Url& package_url, const Version& current) {
  auto signed_release = read_signed_release(trusted_comment);
  if (!signed_release) return std::unexpected(std::move(signed_release.error()));
  const std::optional<Version> signed_version = parse_version(signed_release->version);
  if (!signed_version) return fail(ErrorKind::invalid, kUnboundSignatureText);
  if (compare_versions(*signed_version, current) <= 0) return fail(ErrorKind::invalid, kSignedVersionNotNewerText);
  // Comparing the texts of parsed versions ignores a leading v and build data, so a signed
  // v1.2.3+7 matches an offered 1.2.3.
  if (signed_version->text() != description.version.text()) {
    return fail(ErrorKind::invalid, kSignedVersionMismatchText);
  }
  // The empty test protects back(), which needs at least one path segment. An address ending in
  // /1.2.3/setup.exe matches only the signed file name setup.exe.
  if (package_url.path.empty() || package_url.path.back() != signed_release->file) {
    return fail(ErrorKind::invalid, kSignedFileMismatchText);
  }
  return {};
}

}  // namespace

std::chrono::milliseconds timeout_or(std::optional<std::uint64_t> milliseconds, std::chrono::milliseconds fallback) {
  if (!milliseconds || *milliseconds == 0) return fallback;
  // The unsigned value is compared before the cast, so a huge number becomes the maximum of
  // 1,800,000 ms and not a negative duration. 5000 passes unchanged, while zero has already been
  // taken as no limit given.
  if (*milliseconds > static_cast<std::uint64_t>(kMaxTimeout.count())) return kMaxTimeout;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*milliseconds));
}

// network and uuids are kept as references, so both must outlive the updater; the other arguments
// are owned.
AppUpdater::AppUpdater(UpdaterSettings settings, const downloads::NetworkPolicy& network,
                       std::filesystem::path staging_folder, base::UuidSource& uuids, SelfUpgrade self_upgrade)
    : settings_(std::move(settings)),
      network_(network),
      staging_folder_(std::move(staging_folder)),
      uuids_(uuids),
      self_upgrade_(std::move(self_upgrade)) {}

Result<std::optional<UpdateOffer>> AppUpdater::check(std::chrono::milliseconds timeout) {
  {
    // The old offer goes first, so its rid stops working even if this check fails. The block ends
    // the lock before the slow requests begin.
    const std::lock_guard lock(mutex_);
    pending_.reset();
  }
  if (!settings_.configured()) return fail(ErrorKind::unavailable, kNotConfiguredText);
  auto key = read_public_key(settings_.pubkey);
  if (!key) return std::unexpected(std::move(key.error()));
  const std::optional<Version> current = parse_version(settings_.current_version);
  if (!current) return fail(kInvalidVersionText);
  // configured() accepts a key without endpoints, so the list can be empty here. Past this test
  // the loop runs at least once, so last_failure is set whenever description is not.
  if (settings_.endpoints.empty()) return fail(kNoEndpointText);

  // The endpoints are asked in order; the first description that can be read answers.
  std::optional<Error> last_failure;
  std::optional<ReleaseDescription> description;
  for (const std::string& endpoint : settings_.endpoints) {
    auto fetched = fetch_description(endpoint, timeout, network_);
    // Only a failed fetch or an unreadable description leads to the next endpoint. A readable one
    // ends the search even if its version is old or its signature is refused later.
    if (fetched) {
      description = std::move(*fetched);
      break;
    }
    last_failure = std::move(fetched.error());
  }
  if (!description) return std::unexpected(std::move(*last_failure));
  if (compare_versions(description->version, *current) <= 0) return std::optional<UpdateOffer>{};

  // An offer whose signature is not made with the configured key is refused now, before anyone
  // is asked to download it.
  auto signature = read_release_signature(description->signature);
  if (!signature) return std::unexpected(std::move(signature.error()));
  if (auto keyed = check_signature_key(*key, *signature); !keyed) return std::unexpected(std::move(keyed.error()));
  auto package_url = https_url(formats::parse_absolute_url(description->url));
  if (!package_url) return fail(kEndpointAddressText);
  if (auto bound = check_binding(signature->trusted_comment, *description, *package_url, *current); !bound) {
    return std::unexpected(std::move(bound.error()));
  }

  const std::lock_guard lock(mutex_);
  // The offer copies its fields out of description before Pending moves it, so these two
  // statements must keep their order. next_rid_ only grows, so an earlier rid does not name this
  // offer.
  UpdateOffer offer{.rid = next_rid_++,
                    .current_version = settings_.current_version,
                    .version = description->version.text(),
                    .date = description->pub_date,
                    .notes = description->notes};
  pending_ = Pending{.offer = offer,
                     .description = std::move(*description),
                     .signature = std::move(*signature),
                     .package = std::nullopt};
  return std::optional<UpdateOffer>{std::move(offer)};
}

Result<std::optional<AppUpdater::Pending>> AppUpdater::pending_for(std::uint64_t rid) const {
  // The caller gets a copy made under the lock and can work on it while another check replaces
  // pending_. On success the inner optional holds a value, so callers dereference it without a
  // test.
  const std::lock_guard lock(mutex_);
  if (!pending_ || pending_->offer.rid != rid) return fail(ErrorKind::not_found, kNoSuchUpdateText);
  return pending_;
}

Result<void> AppUpdater::download(std::uint64_t rid, std::chrono::milliseconds timeout, const DownloadEvents& events) {
  auto pending = pending_for(rid);
  if (!pending) return std::unexpected(std::move(pending.error()));
  auto key = read_public_key(settings_.pubkey);
  if (!key) return std::unexpected(std::move(key.error()));
  auto path = fetch_package((*pending)->description, *key, (*pending)->signature, timeout, network_, staging_folder_,
                            uuids_, events);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::lock_guard lock(mutex_);
  // A check may have run during the transfer. If rid 1 was downloading and the offer is now rid 2,
  // the package must not be attached to it.
  if (!pending_ || pending_->offer.rid != rid) return fail(ErrorKind::not_found, kNoSuchUpdateText);
  pending_->package = VerifiedPackage{.path = std::move(*path), .version = pending_->offer.version};
  return {};
}

Result<void> AppUpdater::install(std::uint64_t rid) {
  auto pending = pending_for(rid);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!(*pending)->package) return fail(kNotDownloadedText);
  // Runs without the lock, on the copied package. self_upgrade_ must hold a callable, since
  // calling an empty std::function throws.
  return self_upgrade_(*(*pending)->package);
}

Result<void> AppUpdater::download_and_install(std::uint64_t rid, std::chrono::milliseconds timeout,
                                              const DownloadEvents& events) {
  if (auto downloaded = download(rid, timeout, events); !downloaded) return downloaded;
  return install(rid);
}

}  // namespace quillet::updater
