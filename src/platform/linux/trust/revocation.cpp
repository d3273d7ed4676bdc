#include "platform/linux/trust/revocation.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/unique_fd.h"
#include "platform/network.h"
#include "platform/trust.h"

namespace quillet::platform {
namespace {

std::mutex authorities_mutex;
std::filesystem::path authorities_file;

std::filesystem::path server_authorities() {
  const std::lock_guard guard(authorities_mutex);
  return authorities_file;
}

}  // namespace

void test_seam::set_revocation_server_authorities(const std::filesystem::path& ca_file) {
  const std::lock_guard guard(authorities_mutex);
  authorities_file = ca_file;
}

namespace trust {
namespace {

constexpr std::string_view kCacheSuffix = ".crl";

bool is_fetched_scheme(std::string_view url) {
  const auto begins = [url](std::string_view scheme) {
    return url.size() >= scheme.size() && base::equal_ignore_ascii_case(url.substr(0, scheme.size()), scheme);
  };
  return begins("http://") || begins("https://");
}

struct DistPointsFree {
  void operator()(CRL_DIST_POINTS* points) const { CRL_DIST_POINTS_free(points); }
};

// Only a complete list answers for every certificate it covers: a delta list,
// or one with a critical extension this check does not know, says too little.
bool is_complete_list(X509_CRL* list) {
  for (int i = 0; i < X509_CRL_get_ext_count(list); ++i) {
    X509_EXTENSION* extension = X509_CRL_get_ext(list, i);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    if (nid == NID_delta_crl ||
        (X509_EXTENSION_get_critical(extension) != 0 && nid != NID_issuing_distribution_point)) {
      return false;
    }
  }
  return true;
}

std::uint32_t listed_status(X509_CRL* list, X509* certificate) {
  X509_REVOKED* entry = nullptr;
  return X509_CRL_get0_by_cert(list, &entry, certificate) == 1 ? trust_result::kRevoked : trust_result::kSuccess;
}

UniqueFd open_cache_folder(const std::filesystem::path& folder, bool create) {
  if (create) {
    ::mkdir(folder.c_str(), 0700);
  }
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

struct CacheEntry {
  std::string name;
  std::uintmax_t bytes = 0;
  struct timespec modified {};
};

std::vector<CacheEntry> cache_entries(int folder) {
  std::vector<CacheEntry> entries;
  const int listed = ::dup(folder);
  DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
  if (directory == nullptr) {
    if (listed >= 0) ::close(listed);
    return entries;
  }
  ::rewinddir(directory);
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    struct stat seen {};
    if (!name.ends_with(kCacheSuffix) || ::fstatat(folder, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode)) {
      continue;
    }
    entries.push_back({std::string(name), static_cast<std::uintmax_t>(seen.st_size), seen.st_mtim});
  }
  ::closedir(directory);
  return entries;
}

// Makes room for a list of `bytes` under `name`, the oldest lists going first.
void make_room(int folder, const std::string& name, std::size_t bytes) {
  std::vector<CacheEntry> entries = cache_entries(folder);
  std::erase_if(entries, [&](const CacheEntry& entry) { return entry.name == name; });
  std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return std::pair(a.modified.tv_sec, a.modified.tv_nsec) < std::pair(b.modified.tv_sec, b.modified.tv_nsec);
  });
  std::uintmax_t total = bytes;
  for (const CacheEntry& entry : entries) total += entry.bytes;
  std::size_t count = entries.size() + 1;
  for (const CacheEntry& entry : entries) {
    if (count <= kMaxRevocationCacheEntries && total <= kMaxRevocationCacheBytes) break;
    if (::unlinkat(folder, entry.name.c_str(), 0) == 0) {
      --count;
      total -= entry.bytes;
    }
  }
}

// Keeps the list whole or not at all; a cache that cannot be written only
// means the next check fetches again.
void keep_in_cache(const std::filesystem::path& folder_path, const std::string& name, const std::string& bytes) {
  const UniqueFd folder = open_cache_folder(folder_path, true);
  if (!folder.valid()) return;
  make_room(folder.get(), name, bytes.size());
  (void)write_file_atomically(
      AtomicWrite{.folder = folder.get(), .name = name, .fill = [&bytes](int fd) { return write_all(fd, bytes); }});
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { ::curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (::curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string part = text;
  ::curl_free(text);
  return part;
}

// Collects one list's bytes, within the bound; a redirect leaves its target.
class ListReceiver final : public HttpsReceiver {
 public:
  bool on_head(const HttpsResponseHead& head) override {
    status_ = head.status;
    if (status_ >= 300 && status_ < 400) {
      const auto targets = head.values("Location");
      if (targets.size() == 1) location_ = std::string(targets.front());
      return false;
    }
    return status_ == 200;
  }
  bool on_body(std::span<const std::byte> piece) override {
    if (piece.size() > kMaxRevocationListBytes - body_.size()) {
      too_big_ = true;
      return false;
    }
    body_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  }
  bool keep_going() override { return true; }

  int status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }
  bool too_big() const { return too_big_; }
  std::string& body() { return body_; }

 private:
  int status_ = 0;
  std::optional<std::string> location_{};
  bool too_big_ = false;
  std::string body_{};
};

// The bytes at `url`, following redirects only to http and https addresses;
// nothing when they cannot be had within the check's time.
std::optional<std::string> fetch_list(const std::string& url, std::chrono::steady_clock::time_point deadline) {
  const CurlUrl parsed(::curl_url());
  if (!parsed || ::curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  for (int redirects = 0; redirects <= kMaxRevocationRedirects; ++redirects) {
    const auto address = url_part(parsed.get(), CURLUPART_URL);
    const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!address || !scheme || !host || !port || !is_fetched_scheme(*address)) return std::nullopt;
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    const int port_number = std::atoi(port->c_str());
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (port_number <= 0 || port_number > 65'535 || left.count() <= 0) return std::nullopt;
    auto addresses = resolve_host(*host, static_cast<std::uint16_t>(port_number));
    if (!addresses || addresses->empty()) return std::nullopt;
    const std::chrono::milliseconds total = std::min<std::chrono::milliseconds>(left, kRevocationFetchTimeLimit);
    HttpsRequest request{.url = *address,
                         .plain_http_allowed = true,
                         .host = *host,
                         .pinned_addresses = std::move(*addresses),
                         .connect_port = static_cast<std::uint16_t>(port_number),
                         .ca_file = server_authorities(),
                         .connect_timeout = std::min<std::chrono::milliseconds>(total, kRevocationConnectTimeLimit),
                         .total_timeout = total};
    ListReceiver receiver;
    auto outcome = https_exchange(request, receiver);
    if (receiver.location()) {
      // The next address is read against this one, so a relative one stays on its server.
      if (::curl_url_set(parsed.get(), CURLUPART_URL, receiver.location()->c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
      }
      continue;
    }
    if (!outcome || *outcome != HttpsOutcome::completed || receiver.status() != 200 || receiver.too_big()) {
      return std::nullopt;
    }
    return std::move(receiver.body());
  }
  return std::nullopt;
}

// The issuer's current list for `certificate` from one of its addresses: the
// cached one while it is current, else a fresh one, which is then cached.
X509CrlPtr list_from(const std::string& url, X509* issuer, const RevocationFetching& fetching, std::time_t now) {
  const std::string name = revocation_cache_name(url);
  if (const UniqueFd folder = open_cache_folder(fetching.cache_folder, false); folder.valid()) {
    if (auto bytes = read_trust_file(folder.get(), name.c_str(), kMaxRevocationListBytes)) {
      if (X509CrlPtr list = parse_revocation_list(*bytes); list && is_current_list(list.get(), issuer, now)) {
        return list;
      }
    }
  }
  auto bytes = fetch_list(url, fetching.deadline);
  if (!bytes) return nullptr;
  X509CrlPtr list = parse_revocation_list(*bytes);
  if (!list || !is_current_list(list.get(), issuer, now)) return nullptr;
  // A list that names no next update is used once and never kept, since nothing says how long it holds.
  if (X509_CRL_get0_nextUpdate(list.get()) != nullptr) keep_in_cache(fetching.cache_folder, name, *bytes);
  return list;
}

}  // namespace

std::vector<std::string> distribution_point_urls(X509* certificate) {
  std::vector<std::string> urls;
  const std::unique_ptr<CRL_DIST_POINTS, DistPointsFree> points(
      static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int n = 0; n < sk_GENERAL_NAME_num(names); ++n) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, n);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                       static_cast<std::size_t>(ASN1_STRING_length(uri)));
      if (!is_fetched_scheme(text) || text.find('\0') != std::string::npos) continue;
      if (urls.size() == kMaxDistributionPoints) return urls;
      urls.push_back(std::move(text));
    }
  }
  return urls;
}

std::string revocation_cache_name(std::string_view url) { return base::sha256_hex(url) + std::string(kCacheSuffix); }

bool is_current_list(X509_CRL* list, X509* issuer, std::time_t now) {
  if (!is_complete_list(list) || X509_NAME_cmp(X509_CRL_get_issuer(list), X509_get_subject_name(issuer)) != 0 ||
      X509_CRL_verify(list, X509_get0_pubkey(issuer)) != 1) {
    return false;
  }
  const ASN1_TIME* issued = X509_CRL_get0_lastUpdate(list);
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(list);
  // A time that cannot be read compares as 0, and counts as neither.
  return issued != nullptr && X509_cmp_time(issued, &now) == -1 && (next == nullptr || X509_cmp_time(next, &now) == 1);
}

std::uint32_t revocation_status(X509* certificate, X509* issuer, const TrustStore& store, std::time_t now) {
  // A current list in the machine's own store answers first, as Windows reads its stores before the network.
  bool found = false;
  for (const X509CrlPtr& list : store.revocation_lists) {
    if (!is_current_list(list.get(), issuer, now)) continue;
    found = true;
    if (listed_status(list.get(), certificate) == trust_result::kRevoked) return trust_result::kRevoked;
  }
  if (found) return trust_result::kSuccess;
  if (!store.fetching) return trust_result::kRevocationOffline;
  for (const std::string& url : distribution_point_urls(certificate)) {
    if (X509CrlPtr list = list_from(url, issuer, *store.fetching, now)) return listed_status(list.get(), certificate);
  }
  return trust_result::kRevocationOffline;
}

}  // namespace trust
}  // namespace quillet::platform
