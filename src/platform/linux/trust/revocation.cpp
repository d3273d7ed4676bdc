#include "platform/linux/trust/revocation.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/test_seams.h"
#include "platform/linux/trust/held_signatures.h"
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
// A cache name is the SHA-256 of the list's address in lower-case hexadecimal.
constexpr std::size_t kCacheDigestChars = 64;
constexpr mode_t kCacheFolderMode = 0700;
constexpr mode_t kCacheFileMode = 0600;

bool is_fetched_scheme(std::string_view url) {
  const auto begins = [url](std::string_view scheme) {
    return url.size() >= scheme.size() && base::equal_ignore_ascii_case(url.substr(0, scheme.size()), scheme);
  };
  return begins("http://") || begins("https://");
}

struct DistPointsFree {
  void operator()(CRL_DIST_POINTS* points) const { CRL_DIST_POINTS_free(points); }
};
using DistPoints = std::unique_ptr<CRL_DIST_POINTS, DistPointsFree>;

struct IssuingPointFree {
  void operator()(ISSUING_DIST_POINT* point) const { ISSUING_DIST_POINT_free(point); }
};

DistPoints certificate_points(X509* certificate) {
  return DistPoints(
      static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
}

// Only a complete list answers for every certificate it covers: a delta list,
// or one with a critical extension this check does not know, says too little.
// The issuing distribution point is read by list_covers.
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

bool any_full_name(const GENERAL_NAMES* names, const std::function<bool(GENERAL_NAME*)>& matches) {
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    if (matches(sk_GENERAL_NAME_value(names, i))) return true;
  }
  return false;
}

// Two names of distribution points, each with its name relative to the issuer
// already spelt out whole: full names that share one general name, or the same
// directory name however each is written.
bool same_point(const DIST_POINT_NAME* a, const DIST_POINT_NAME* b) {
  if (a->type == 0 && b->type == 0) {
    return any_full_name(a->name.fullname, [b](GENERAL_NAME* one) {
      return any_full_name(b->name.fullname, [one](GENERAL_NAME* other) { return GENERAL_NAME_cmp(one, other) == 0; });
    });
  }
  if (a->type == 1 && b->type == 1) return X509_NAME_cmp(a->dpname, b->dpname) == 0;
  const DIST_POINT_NAME* relative = a->type == 1 ? a : b;
  const DIST_POINT_NAME* full = a->type == 1 ? b : a;
  return any_full_name(full->name.fullname, [relative](GENERAL_NAME* name) {
    return name->type == GEN_DIRNAME && X509_NAME_cmp(relative->dpname, name->d.directoryName) == 0;
  });
}

// A distribution point whose list can answer for the certificate alone: one
// with no reasons of its own (a point of some reasons serves a partial list)
// and no other issuer of its list (an indirect list, which is never read).
bool is_whole_point(const DIST_POINT* point) {
  return point->distpoint != nullptr && point->reasons == nullptr && point->CRLissuer == nullptr;
}

// Whether one of the certificate's own whole distribution points is the one
// the list's issuing distribution point names.
bool names_certificate_point(DIST_POINT_NAME* listed, X509_CRL* list, X509* certificate) {
  if (DIST_POINT_set_dpname(listed, X509_CRL_get_issuer(list)) != 1) return false;
  const DistPoints points = certificate_points(certificate);
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    if (!is_whole_point(point) || DIST_POINT_set_dpname(point->distpoint, X509_get_issuer_name(certificate)) != 1) {
      continue;
    }
    if (same_point(listed, point->distpoint)) return true;
  }
  return false;
}

// A list this check may take as the answer for the certificate.
bool answers_for(X509_CRL* list, X509* certificate, X509* issuer, std::time_t now) {
  return is_current_list(list, issuer, now) && list_covers(list, certificate);
}

// A list is its issuer's only when signed with its key, which is checked once for the same
// list and key, since the same lists are checked for every chain of every verification.
bool signed_by(X509_CRL* list, X509* issuer) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const auto verify = [list, issuer] { return X509_CRL_verify(list, X509_get0_pubkey(issuer)) == 1; };
  if (X509_CRL_digest(list, EVP_sha256(), digest.data(), &length) != 1) return verify();
  return signature_holds({"revocation list", std::string_view(reinterpret_cast<const char*>(digest.data()), length)},
                         issuer, verify);
}

UniqueFd open_cache_folder(const std::filesystem::path& folder, bool create) {
  if (create) {
    ::mkdir(folder.c_str(), kCacheFolderMode);
  }
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

bool is_cache_name(std::string_view name) {
  if (name.size() != kCacheDigestChars + kCacheSuffix.size() || !name.ends_with(kCacheSuffix)) return false;
  return std::all_of(name.begin(), name.begin() + kCacheDigestChars,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct CacheEntry {
  std::string name;
  std::uintmax_t bytes = 0;
  struct timespec modified {};
  // A regular file under a cache name; anything else is no list of ours.
  bool list = false;
};

// Every entry of the folder but its subfolders, which the cache never makes.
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
    if (name == "." || name == ".." || ::fstatat(folder, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(seen.st_mode)) {
      continue;
    }
    entries.push_back({std::string(name), static_cast<std::uintmax_t>(seen.st_size), seen.st_mtim,
                       S_ISREG(seen.st_mode) && is_cache_name(name)});
  }
  ::closedir(directory);
  return entries;
}

// Makes room for a list of `bytes` under `name` in the folder, whose lock the caller holds.
void make_cache_room(int folder, const std::string& name, std::size_t bytes) {
  std::vector<CacheEntry> lists;
  std::uintmax_t total = bytes;
  std::size_t count = 1;
  for (CacheEntry& entry : cache_entries(folder)) {
    if (!entry.list && ::unlinkat(folder, entry.name.c_str(), 0) == 0) continue;
    if (entry.name == name) continue;
    // What could not be taken still fills the folder.
    total += entry.bytes;
    ++count;
    if (entry.list) lists.push_back(std::move(entry));
  }
  std::sort(lists.begin(), lists.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return std::pair(a.modified.tv_sec, a.modified.tv_nsec) < std::pair(b.modified.tv_sec, b.modified.tv_nsec);
  });
  for (const CacheEntry& entry : lists) {
    if (count <= kMaxRevocationCacheEntries && total <= kMaxRevocationCacheBytes) break;
    if (::unlinkat(folder, entry.name.c_str(), 0) == 0) {
      --count;
      total -= entry.bytes;
    }
  }
}

enum class Published { yes, no, unsupported };

// Writes the list with no name, so that a writer killed on the way leaves
// nothing behind, and names it once it is whole. The caller holds the folder's
// lock, so the old list can go just before the new one takes its name.
Published publish_unnamed(int folder, const std::string& name, const std::string& bytes) {
  const UniqueFd file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kCacheFileMode));
  if (!file.valid()) return errno == EOPNOTSUPP || errno == EISDIR ? Published::unsupported : Published::no;
  if (!write_all(file.get(), bytes)) return Published::no;
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  (void)::unlinkat(folder, name.c_str(), 0);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? Published::yes
                                                                                        : Published::no;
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
std::optional<std::string> fetch_list(const std::string& url, std::chrono::steady_clock::time_point check_deadline) {
  // The fetch's time runs from its first look-up of a name to the list's last byte, redirects included.
  const auto deadline = std::min(check_deadline, std::chrono::steady_clock::now() + kRevocationFetchTimeLimit);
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
    if (port_number <= 0 || port_number > 65'535) return std::nullopt;
    auto addresses = resolve_host_until(*host, static_cast<std::uint16_t>(port_number), deadline);
    if (!addresses || addresses->empty()) return std::nullopt;
    const auto total =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (total.count() <= 0) return std::nullopt;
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
// cached one while it is current and covers the certificate, else a fresh one,
// which is then cached.
X509CrlPtr list_from(const std::string& url, X509* certificate, X509* issuer, const RevocationFetching& fetching,
                     std::time_t now) {
  const std::string name = revocation_cache_name(url);
  if (const UniqueFd folder = open_cache_folder(fetching.cache_folder, false); folder.valid()) {
    if (auto bytes = read_trust_file(folder.get(), name.c_str(), kMaxRevocationListBytes)) {
      if (X509CrlPtr list = parse_revocation_list(*bytes); list && answers_for(list.get(), certificate, issuer, now)) {
        return list;
      }
    }
  }
  auto bytes = fetch_list(url, fetching.deadline);
  if (!bytes) return nullptr;
  X509CrlPtr list = parse_revocation_list(*bytes);
  if (!list || !answers_for(list.get(), certificate, issuer, now)) return nullptr;
  // A list that names no next update is used once and never kept, since nothing says how long it holds.
  if (X509_CRL_get0_nextUpdate(list.get()) != nullptr) keep_in_cache(fetching.cache_folder, name, *bytes);
  return list;
}

}  // namespace

std::vector<std::string> distribution_point_urls(X509* certificate) {
  std::vector<std::string> urls;
  const DistPoints points = certificate_points(certificate);
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    if (!is_whole_point(point) || point->distpoint->type != 0) continue;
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
      !signed_by(list, issuer)) {
    return false;
  }
  const ASN1_TIME* issued = X509_CRL_get0_lastUpdate(list);
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(list);
  // A time that cannot be read compares as 0, and counts as neither.
  return issued != nullptr && X509_cmp_time(issued, &now) == -1 && (next == nullptr || X509_cmp_time(next, &now) == 1);
}

bool list_covers(X509_CRL* list, X509* certificate) {
  int critical = 0;
  const std::unique_ptr<ISSUING_DIST_POINT, IssuingPointFree> point(
      static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(list, NID_issuing_distribution_point, &critical, nullptr)));
  // -1 is no such extension; no value otherwise is one that cannot be read, or two of them.
  if (!point) return critical == -1;
  // A list of some reasons only is complete with the others, an indirect one only with
  // its entries' issuers read: neither is read here, so neither answers alone.
  if (point->indirectCRL != 0 || point->onlyattr != 0 || point->onlysomereasons != nullptr) return false;
  const bool authority = (X509_get_extension_flags(certificate) & EXFLAG_CA) != 0;
  if ((point->onlyuser != 0 && authority) || (point->onlyCA != 0 && !authority)) return false;
  return point->distpoint == nullptr || names_certificate_point(point->distpoint, list, certificate);
}

bool list_revokes(X509_CRL* list, X509* certificate, std::time_t revoked_by) {
  X509_REVOKED* entry = nullptr;
  if (X509_CRL_get0_by_cert(list, &entry, certificate) != 1) return false;
  // Earlier or equal is -1, later 1, a date that cannot be read 0.
  return X509_cmp_time(X509_REVOKED_get0_revocationDate(entry), &revoked_by) != 1;
}

std::uint32_t revocation_status(X509* certificate, X509* issuer, const TrustStore& store, std::time_t now,
                                std::time_t revoked_by) {
  // A current list in the machine's own store answers first, as Windows reads its stores before the network.
  bool found = false;
  for (const X509CrlPtr& list : store.revocation_lists) {
    if (!answers_for(list.get(), certificate, issuer, now)) continue;
    found = true;
    if (list_revokes(list.get(), certificate, revoked_by)) return trust_result::kRevoked;
  }
  if (found) return trust_result::kSuccess;
  if (!store.fetching) return trust_result::kRevocationOffline;
  for (const std::string& url : distribution_point_urls(certificate)) {
    if (X509CrlPtr list = list_from(url, certificate, issuer, *store.fetching, now)) {
      return list_revokes(list.get(), certificate, revoked_by) ? trust_result::kRevoked : trust_result::kSuccess;
    }
  }
  return trust_result::kRevocationOffline;
}

void keep_in_cache(const std::filesystem::path& folder_path, const std::string& name, const std::string& bytes) {
  const UniqueFd folder = open_cache_folder(folder_path, true);
  // One writer at a time: while it holds the lock, a file that is not a list
  // is no one's work in progress, and its sweep may take it.
  if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
  make_cache_room(folder.get(), name, bytes.size());
  // A file system without unnamed files gets a named temporary, which the next
  // writer's sweep takes if this one is killed before its rename.
  if (publish_unnamed(folder.get(), name, bytes) == Published::unsupported) {
    (void)write_file_atomically(AtomicWrite{.folder = folder.get(),
                                            .name = name,
                                            .fill = [&bytes](int fd) { return write_all(fd, bytes); },
                                            .mode = kCacheFileMode});
  }
}

}  // namespace trust
}  // namespace quillet::platform
