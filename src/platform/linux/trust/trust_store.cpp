#include "platform/linux/trust/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/standin/machine_root.h"
#include "platform/linux/trust/revocation.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform::trust {
namespace {

struct StoreBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct FolderListingClose {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Parsed objects kept by the exact bytes they were parsed from, so that the same bytes are
// never parsed twice while they stay; the oldest go first once the bounds are passed.
template <class Object, class Pointer>
class ParsedByBytes {
 public:
  using Parse = Object* (*)(Object**, const unsigned char**, long);
  using UpRef = int (*)(Object*);
  ParsedByBytes(Parse parse, UpRef up_ref) : parse_(parse), up_ref_(up_ref) {}

  // The object parsed from these DER bytes.
  Pointer get(std::string_view der) {
    if (Pointer known = find(der)) return known;
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    Pointer parsed(parse_(nullptr, &bytes, static_cast<long>(der.size())));
    if (parsed) keep(der, parsed.get());
    return parsed;
  }

  // The object once parsed from these bytes, in whatever form they hold it.
  Pointer find(std::string_view bytes) {
    const std::lock_guard guard(mutex_);
    const auto found = entries_.find(bytes);
    return found == entries_.end() ? nullptr : share(found->second.get());
  }

  void keep(std::string_view bytes, Object* object) {
    if (bytes.size() > kMaxParsedBytes) return;
    const std::lock_guard guard(mutex_);
    const auto [entry, added] = entries_.try_emplace(std::string(bytes), share(object));
    if (added) {
      order_.push_back(entry);
      held_bytes_ += bytes.size();
      while (entries_.size() > kMaxParsedEntries || held_bytes_ > kMaxParsedBytes) {
        held_bytes_ -= order_.front()->first.size();
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
  }

 private:
  using Entries = std::map<std::string, Pointer, std::less<>>;

  Pointer share(Object* object) const {
    up_ref_(object);
    return Pointer(object);
  }

  const Parse parse_;
  const UpRef up_ref_;
  std::mutex mutex_;
  Entries entries_;
  std::deque<typename Entries::iterator> order_;
  std::size_t held_bytes_ = 0;
};

ParsedByBytes<X509, X509Ptr>& parsed_certificates() {
  static ParsedByBytes<X509, X509Ptr> cache(d2i_X509, X509_up_ref);
  return cache;
}

ParsedByBytes<X509_CRL, X509CrlPtr>& parsed_revocation_lists() {
  static ParsedByBytes<X509_CRL, X509CrlPtr> cache(d2i_X509_CRL, X509_CRL_up_ref);
  return cache;
}

// The DER inside the first PEM block of this type, as PEM_read_bio_X509 and its kin read it.
std::optional<std::string> pem_contents(std::string_view bytes, const char* type) {
  std::unique_ptr<BIO, StoreBioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  char* name = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || PEM_bytes_read_bio(&data, &length, &name, type, bio.get(), nullptr, nullptr) != 1) return std::nullopt;
  std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(data);
  return der;
}

// DER, else PEM. A PEM file's text is kept beside its DER, so that a store read again finds its
// object by the file's bytes, as a DER file's, without decoding it or failing to read it as DER.
template <class Object, class Pointer>
Pointer parse_der_or_pem(ParsedByBytes<Object, Pointer>& cache, std::string_view bytes, const char* pem_type) {
  if (Pointer known = cache.find(bytes)) return known;
  if (Pointer parsed = cache.get(bytes)) return parsed;
  const auto der = pem_contents(bytes, pem_type);
  Pointer parsed = der ? cache.get(*der) : nullptr;
  if (parsed) cache.keep(bytes, parsed.get());
  return parsed;
}

// Each entry of the folder, read by its name in the folder as opened, in the order the folder
// lists them: `.` and `..` are not entries.
template <class Parsed, class Parse>
void load_folder(const std::filesystem::path& folder, std::vector<Parsed>& out, Parse parse) {
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = opened < 0 ? nullptr : ::fdopendir(opened);
  if (listing == nullptr) {
    if (opened >= 0) ::close(opened);
    return;
  }
  const std::unique_ptr<DIR, FolderListingClose> closing(listing);
  std::size_t seen = 0;
  while (seen < kMaxStoreEntries) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    if (auto bytes = read_trust_file(opened, entry->d_name, kMaxStoreFileBytes)) {
      if (auto parsed = parse(*bytes)) {
        out.push_back(std::move(parsed));
      }
    }
  }
}

}  // namespace

std::optional<std::string> read_trust_file(int folder, const char* name, std::uintmax_t limit) {
  UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat seen {};
  if (!file.valid() || ::fstat(file.get(), &seen) != 0 || !S_ISREG(seen.st_mode) ||
      static_cast<std::uintmax_t>(seen.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(seen.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (count <= 0) {
      return std::nullopt;
    }
    done += static_cast<std::size_t>(count);
  }
  return bytes;
}

X509Ptr parse_certificate(std::string_view bytes) {
  return parse_der_or_pem(parsed_certificates(), bytes, PEM_STRING_X509);
}

X509Ptr parse_der_certificate(std::string_view der) { return parsed_certificates().get(der); }

X509CrlPtr parse_revocation_list(std::string_view bytes) {
  return parse_der_or_pem(parsed_revocation_lists(), bytes, PEM_STRING_X509_CRL);
}

TrustStore load_trust_store(const std::filesystem::path& folder) {
  TrustStore store;
  load_folder(folder / kTrustedRootsFolder, store.roots, parse_certificate);
  load_folder(folder / kIntermediatesFolder, store.intermediates, parse_certificate);
  load_folder(folder / kDisallowedFolder, store.disallowed, parse_certificate);
  load_folder(folder / kRevocationListsFolder, store.revocation_lists, parse_revocation_list);
  return store;
}

TrustStore load_machine_trust_store() {
  auto root = current_machine_root();
  if (!root) {
    return {};
  }
  TrustStore store = load_trust_store(root->trust_store());
  store.fetching = RevocationFetching{root->folder() / kRevocationCacheFolder,
                                      std::chrono::steady_clock::now() + kRevocationCheckTimeLimit};
  return store;
}

}  // namespace quillet::platform::trust
