#include "catalog_packages/catalog_package_download.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "catalog_packages/catalog_library.h"
#include "downloads/cache_files.h"
#include "downloads/endpoint_resolution.h"
#include "downloads/verified_download.h"
#include "platform/file_cursor.h"
#include "platform/network.h"
#include "platform/sha1_hash.h"

namespace quillet::catalog_packages {
namespace {

constexpr std::size_t kUuidCharacters = 36;
constexpr std::string_view kCabinetSuffix = ".cab";

bool is_path_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

bool is_valid_request(const CatalogPackageRequest& request) {
  return request.size_bytes >= formats::kMinCabFileBytes && request.size_bytes <= formats::kMaxCabFileBytes &&
         base::is_lower_hex(request.sha256, base::kSha256HexLength);
}

// A name this cache gives a package: a lower-case version-4 UUID and ".cab".
bool is_package_name(std::string_view name) {
  if (name.size() != kUuidCharacters + kCabinetSuffix.size() || !name.ends_with(kCabinetSuffix)) return false;
  for (std::size_t i = 0; i < kUuidCharacters; ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? name[i] != '-' : !base::is_lower_hex_digit(name[i])) return false;
  }
  return true;
}

// What a job left under its partial name when it could not finish or clean up.
bool is_partial_name(std::string_view name) {
  return name.ends_with(kCatalogPartialSuffix) &&
         is_package_name(name.substr(0, name.size() - kCatalogPartialSuffix.size()));
}

// The lock file, created on first use and held open with no sharing for the job.
Result<platform::ExclusiveFile> take_cache_lock(const downloads::HeldDirectoryChain& folder) {
  auto lock = downloads::open_cache_file_exclusive(folder, kCatalogPackageLockName, true, true);
  if (!lock) lock = downloads::open_cache_file_exclusive(folder, kCatalogPackageLockName, true, false);
  if (!lock) return fail(ErrorKind::busy, kCacheBusyText);
  if (auto regular = downloads::require_regular_file(*lock); !regular) return fail(regular.error());
  return lock;
}

// Whether the open file holds exactly the requested package.
Result<bool> holds_package(const platform::ExclusiveFile& file, const CatalogPackageRequest& request,
                           const PackageDeadline& deadline) {
  if (!platform::set_file_position(file.handle(), 0)) return fail(ErrorKind::io, kCannotRewindCachedText);
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::string chunk(kCatalogPackageChunkBytes, '\0');
  std::uint64_t count = 0;
  if (auto checked = check_catalog_package_deadline(deadline); !checked) return fail(checked.error());
  while (true) {
    const auto got = platform::read_at_position(file.handle(), chunk);
    if (!got) return fail(ErrorKind::io, kCannotReadCachedText);
    if (auto checked = check_catalog_package_deadline(deadline); !checked) return fail(checked.error());
    if (*got == 0) break;
    count += *got;
    if (count > request.size_bytes) return false;
    hasher.update(std::string_view(chunk.data(), *got));
  }
  return count == request.size_bytes && hasher.finish_hex() == request.sha256;
}

// A package of this cache that may make room for a new one.
struct Evictable {
  std::string name;
  std::uint64_t size;
};

struct CacheScan {
  std::size_t entries = 0;
  std::uint64_t total = 0;
  std::optional<std::string> reusable{};
  std::vector<Evictable> evictable{};
};

Result<CacheScan> scan_cache(const downloads::HeldDirectoryChain& folder, const CatalogPackageRequest& request,
                             const PackageDeadline& deadline) {
  const auto listed = folder.folder().list();
  if (!listed) return fail(listed.error().kind, kCannotListCacheText, listed.error().code);
  CacheScan scan;
  // The reusable file stays held until the job ends, so nobody changes it meanwhile.
  std::optional<platform::ExclusiveFile> held;
  for (const platform::ListedEntry& entry : *listed) {
    // Only a job holding the lock writes partial files; this one is a crashed
    // job's. It is not counted: a transfer into a full cache adds one entry
    // beyond the bound until its package is proved, and its crash must not
    // leave the cache refusing every later job.
    if (is_partial_name(entry.name)) {
      if (auto removed = downloads::remove_incomplete_file(folder, entry.name); !removed) return fail(removed.error());
      continue;
    }
    ++scan.entries;
    if (auto checked = check_catalog_package_deadline(deadline); !checked) return fail(checked.error());
    if (scan.entries > kCatalogCacheMaxEntries) return fail(kCacheFileLimitText);
    if (entry.name.empty()) return fail(kCannotInspectEntryText);
    if (entry.name == kCatalogPackageLockName) continue;
    auto file = downloads::open_cache_file_exclusive(folder, entry.name, false, false);
    if (!file) return fail(file.error());
    if (auto regular = downloads::require_regular_file(*file); !regular) return fail(regular.error());
    const auto facts = file->facts();
    if (!facts) return fail(ErrorKind::io, kCannotInspectLengthText);
    if (facts->size > kCatalogCacheMaxBytes - std::min(scan.total, kCatalogCacheMaxBytes)) {
      return fail(scan.total + facts->size < scan.total ? kCacheSizeOverflowText : kCacheQuotaExceededText);
    }
    scan.total += facts->size;
    if (!scan.reusable && facts->size == request.size_bytes) {
      const auto matches = holds_package(*file, request, deadline);
      if (!matches) return fail(matches.error());
      if (*matches) {
        scan.reusable = entry.name;
        held = std::move(*file);
        continue;
      }
    }
    if (is_package_name(entry.name)) scan.evictable.push_back({entry.name, facts->size});
  }
  return scan;
}

bool fits(std::size_t entries, std::uint64_t total, std::uint64_t new_size) {
  return entries < kCatalogCacheMaxEntries && total <= kCatalogCacheMaxBytes - new_size;
}

// The packages, first listed first, that give way so that a new one fits the
// bounds; none that must be kept.
Result<std::vector<Evictable>> plan_room(const CacheScan& scan, std::uint64_t new_size,
                                         const std::set<std::string>& kept) {
  std::size_t entries = scan.entries;
  std::uint64_t total = scan.total;
  std::vector<Evictable> chosen;
  for (const Evictable& old : scan.evictable) {
    if (fits(entries, total, new_size)) break;
    if (kept.contains(old.name)) continue;
    chosen.push_back(old);
    --entries;
    total -= old.size;
  }
  if (entries >= kCatalogCacheMaxEntries) return fail(kCacheFileLimitText);
  if (!fits(entries, total, new_size)) return fail(kCacheQuotaReachedText);
  return chosen;
}

// The packages that must stay, with the library held so that no receipt can
// name another one until this is let go.
struct KeptPackages {
  downloads::HeldDirectoryChain data_folder;
  platform::ExclusiveFile library_lock;
  std::set<std::string> names{};
};

// The packages the library's receipts name, and those the caller still needs.
Result<KeptPackages> hold_kept_packages(const downloads::HeldDirectoryChain& cache_folder,
                                        std::span<const std::filesystem::path> kept) {
  auto data_folder = downloads::open_cache_directory(cache_folder.path().parent_path(), false);
  if (!data_folder) return fail(data_folder.error());
  auto lock = lock_catalog_library(*data_folder);
  if (!lock) return fail(lock.error());
  const auto library = read_catalog_library(*data_folder);
  if (!library) return fail(library.error());
  KeptPackages held{std::move(*data_folder), std::move(*lock)};
  for (const model::LibraryRecord& record : library->records) {
    if (record.file_name) held.names.insert(*record.file_name);
  }
  for (const std::filesystem::path& path : kept) held.names.insert(path.filename().string());
  return held;
}

// Streams the response into the partial file, judging the response's head
// before any file exists.
class PackageReceiver final : public platform::HttpsReceiver {
 public:
  PackageReceiver(const downloads::HeldDirectoryChain& folder, std::string partial_name,
                  const CatalogPackageRequest& request, const PackageDeadline& deadline)
      : folder_(folder), partial_name_(std::move(partial_name)), request_(request), deadline_(deadline) {}

  bool on_head(const platform::HttpsResponseHead& head) override {
    const auto encodings = head.values("Content-Encoding");
    const bool identity = std::ranges::all_of(encodings, [](std::string_view value) { return value == "identity"; });
    if (head.status != 200 || downloads::announced_length(head) != request_.size_bytes || !identity) {
      return stop(Error{std::string(kResponseMismatchText)});
    }
    auto created = downloads::create_exclusive_package_file(folder_, partial_name_);
    if (!created) return stop(created.error());
    file_.emplace(std::move(*created));
    return true;
  }

  bool on_body(std::span<const std::byte> piece) override {
    if (!keep_going()) return false;
    count_ += piece.size();
    if (count_ > request_.size_bytes) return stop(Error{std::string(kPackageExceedsSizeText)});
    if (!file_->file().write_all(piece)) return stop(Error{std::string(kCannotStagePackageText), ErrorKind::io});
    hasher_.update(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    return true;
  }

  bool keep_going() override {
    if (auto checked = check_catalog_package_deadline(deadline_); !checked) return stop(checked.error());
    return true;
  }

  // Proves and flushes the file once the exchange has ended.
  Result<void> prove(const Result<platform::HttpsOutcome>& outcome) {
    if (failure_) return fail(*failure_);
    if (!outcome || *outcome != platform::HttpsOutcome::completed || !file_) {
      return fail(ErrorKind::unavailable, kTransferFailedText);
    }
    if (count_ != request_.size_bytes || hasher_.finish_hex() != request_.sha256) return fail(kPackageMismatchText);
    if (auto checked = check_catalog_package_deadline(deadline_); !checked) return fail(checked.error());
    if (!file_->file().flush()) return fail(ErrorKind::io, kCannotPersistPackageText);
    return {};
  }

  // Gives the proved file its final name; a file that cannot take it is removed.
  Result<std::filesystem::path> publish(std::string_view final_name) {
    downloads::PackageFile file = std::move(*file_);
    file_.reset();
    auto published = downloads::rename_by_handle(std::move(file), final_name);
    if (!published) return fail(published.error().kind, kCannotPersistPackageText, published.error().code);
    return published;
  }

  // Removes the partial file of a transfer that failed.
  Result<void> discard() {
    if (!file_) return {};
    const auto removed = file_->file().remove();
    file_.reset();
    if (!removed) return fail(ErrorKind::io, kIncompleteNotRemovedText);
    return {};
  }

 private:
  bool stop(Error error) {
    if (!failure_) failure_ = std::move(error);
    return false;
  }

  const downloads::HeldDirectoryChain& folder_;
  std::string partial_name_;
  const CatalogPackageRequest& request_;
  const PackageDeadline& deadline_;
  std::optional<downloads::PackageFile> file_{};
  std::optional<Error> failure_{};
  std::uint64_t count_ = 0;
  base::Hasher hasher_{base::DigestAlgorithm::sha256};
};

// The job's failure once its partial file is gone; a file that stays is the failure.
Error discard_partial(PackageReceiver& receiver, Error failure) {
  if (auto discarded = receiver.discard(); !discarded) return discarded.error();
  return failure;
}

// Streams the response into a new file under a partial name beside its final
// one and proves and flushes it. Only then do older packages give way, held
// before the new one takes its final name and removed after, so that a job
// that fails before publishing leaves every package it found in place.
Result<StagedCatalogPackage> persist_catalog_package(const platform::HttpsRequest& https,
                                                     const downloads::HeldDirectoryChain& folder,
                                                     std::string_view final_name, const CatalogPackageRequest& request,
                                                     const PackageDeadline& deadline, const CacheScan& scan,
                                                     std::span<const std::filesystem::path> kept) {
  PackageReceiver receiver(folder, std::string(final_name) + std::string(kCatalogPartialSuffix), request, deadline);
  const auto outcome = platform::https_exchange(https, receiver);
  if (auto proved = receiver.prove(outcome); !proved) return fail(discard_partial(receiver, proved.error()));

  // The library stays locked until the older packages are gone, so that no
  // receipt comes to name one meanwhile.
  std::optional<KeptPackages> keeping;
  std::vector<platform::ExclusiveFile> giving_way;
  if (!fits(scan.entries, scan.total, request.size_bytes)) {
    auto held = hold_kept_packages(folder, kept);
    if (!held) return fail(discard_partial(receiver, held.error()));
    keeping.emplace(std::move(*held));
    const auto room = plan_room(scan, request.size_bytes, keeping->names);
    if (!room) return fail(discard_partial(receiver, room.error()));
    for (const Evictable& old : *room) {
      auto old_file = downloads::hold_file_for_removal(folder, old.name);
      if (!old_file) return fail(discard_partial(receiver, old_file.error()));
      giving_way.push_back(std::move(*old_file));
    }
  }
  auto published = receiver.publish(final_name);
  if (!published) return fail(published.error());
  for (platform::ExclusiveFile& old_file : giving_way) {
    if (auto removed = downloads::remove_held_file(old_file); !removed) {
      // A cache left above its bounds would refuse every later job, so the new
      // package goes again rather than the older ones staying beside it.
      if (auto undone = downloads::remove_incomplete_file(folder, final_name); !undone) return fail(undone.error());
      return fail(removed.error());
    }
  }
  return StagedCatalogPackage{*published, request.sha256, request.size_bytes};
}

}  // namespace

Result<std::string> file_sha1_digest(const platform::ExclusiveFile& file) {
  auto hash = platform::Sha1Hash::create();
  if (!hash) return fail(ErrorKind::io, kCannotStartSha1Text, hash.error().code);
  std::string chunk(kCatalogPackageChunkBytes, '\0');
  while (true) {
    const auto got = platform::read_at_position(file.handle(), chunk);
    if (!got) return fail(ErrorKind::io, kCannotReadForSha1Text, got.error().code);
    if (*got == 0) break;
    if (auto fed = hash->hash_data(std::span<const char>(chunk.data(), *got)); !fed) {
      return fail(ErrorKind::io, kCannotComputeSha1Text, fed.error().code);
    }
  }
  const auto digest = hash->finish();
  if (!digest) return fail(ErrorKind::io, kCannotFinishSha1Text, digest.error().code);
  return base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

Result<formats::Url> check_catalog_package_url(std::string_view text) {
  auto url = formats::parse_absolute_url(text);
  if (!url) return fail(kInvalidPackageUrlText);
  if (url->host.empty()) return fail(kMissingDownloadHostText);
  std::string path;
  for (const std::string& segment : url->path) path += "/" + segment;
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const bool host = std::ranges::find(kCatalogPackageHosts, url->host) != std::end(kCatalogPackageHosts);
  const bool route =
      std::ranges::any_of(kCatalogPackageRoutes, [&](std::string_view r) { return path.starts_with(r); });
  const bool plain_segments =
      std::ranges::none_of(url->path, [](const std::string& s) { return s == "." || s == ".."; });
  if (text.size() > kMaxCatalogPackageUrlBytes || !ascii || formats::serialize_url(*url) != text ||
      url->scheme != "https" || !url->username.empty() || !url->password.empty() || url->port || url->query ||
      url->fragment || !host || !route || !path.ends_with(kCabinetSuffix) || path.find("//") != std::string::npos ||
      !std::ranges::all_of(path, is_path_character) || !plain_segments) {
    return fail(kPackageUrlPolicyText);
  }
  return url;
}

Result<StagedCatalogPackage> download_catalog_package(const std::filesystem::path& cache_folder,
                                                      const CatalogPackageRequest& request,
                                                      const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                                      const downloads::NetworkPolicy& network, base::UuidSource& uuids,
                                                      std::span<const std::filesystem::path> kept) {
  if (!is_valid_request(request)) return fail(kInvalidPackageRequestText);
  const auto url = check_catalog_package_url(request.url);
  if (!url) return fail(url.error());
  const PackageDeadline deadline{&cancel, &clock, clock.now() + kCatalogDownloadLimit};
  if (auto checked = check_catalog_package_deadline(deadline); !checked) return fail(checked.error());

  const auto folder = downloads::open_cache_directory(cache_folder, true);
  if (!folder) return fail(folder.error());
  const auto lock = take_cache_lock(*folder);
  if (!lock) return fail(lock.error());
  auto scan = scan_cache(*folder, request, deadline);
  if (!scan) return fail(scan.error());
  if (scan->reusable) {
    if (auto checked = check_catalog_package_deadline(deadline); !checked) return fail(checked.error());
    return StagedCatalogPackage{folder->path() / *scan->reusable, request.sha256, request.size_bytes};
  }
  // Judged before any network access; the packages give way only once the new one is proved.
  if (!fits(scan->entries, scan->total, request.size_bytes)) {
    const auto held = hold_kept_packages(*folder, kept);
    if (!held) return fail(held.error());
    if (auto room = plan_room(*scan, request.size_bytes, held->names); !room) return fail(room.error());
  }

  auto endpoints = downloads::resolve_endpoint_by_policy(url->host, deadline.at, cancel, clock, network);
  if (!endpoints) return fail(endpoints.error());
  std::vector<platform::IpAddress> addresses;
  for (const downloads::Endpoint& endpoint : *endpoints) addresses.push_back(endpoint.address);
  const auto identifier = uuids.next_v4();
  if (!identifier) return fail(ErrorKind::io, kCannotInitializeTransferText);
  const std::string final_name = *identifier + std::string(kCabinetSuffix);
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - clock.now());
  const platform::HttpsRequest https{
      .url = request.url,
      .host = url->host,
      .pinned_addresses = std::move(addresses),
      .connect_port = network.connect_port(),
      .ca_file = network.ca_file(),
      .headers = {{"Accept-Encoding", "identity"}},
      .connect_timeout = kCatalogConnectLimit,
      .total_timeout = std::max(remaining, std::chrono::milliseconds(0)),
  };
  return persist_catalog_package(https, *folder, final_name, request, deadline, *scan, kept);
}

}  // namespace quillet::catalog_packages
