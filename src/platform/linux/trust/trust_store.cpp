#include "platform/linux/trust/trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>

#include <optional>
#include <string>
#include <system_error>

#include "platform/linux/standin/machine_root.h"
#include "platform/linux/trust/revocation.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform::trust {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

X509Ptr parse_certificate(const std::string& bytes) {
  const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
  if (X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(bytes.size()))) {
    return X509Ptr(parsed);
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

template <class Parsed, class Parse>
void load_folder(const std::filesystem::path& folder, std::vector<Parsed>& out, Parse parse) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  std::size_t seen = 0;
  for (; !error && entries != std::filesystem::directory_iterator() && seen < kMaxStoreEntries;
       entries.increment(error), ++seen) {
    if (auto bytes = read_trust_file(AT_FDCWD, entries->path().c_str(), kMaxStoreFileBytes)) {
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

X509CrlPtr parse_revocation_list(const std::string& bytes) {
  const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
  if (X509_CRL* parsed = d2i_X509_CRL(nullptr, &der, static_cast<long>(bytes.size()))) {
    return X509CrlPtr(parsed);
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  return X509CrlPtr(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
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
