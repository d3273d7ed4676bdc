/*
 * Encrypts and decrypts byte strings with one AES-256-GCM key that lives in a file and is cached
 * in memory after its first use. Both protect() and unprotect() start by asking key() for a copy
 * of that key, load it into a fresh OpenSSL context and wipe the copy before the payload goes
 * through update_cipher(). key() opens the file, has create_key_file() make one when none exists,
 * and checks owner, mode and size before it trusts the bytes. The cached key is the state the
 * calls share, and a mutex guards it.
 */
#include "platform/linux/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/linux/atomic_file.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {

namespace {

// Owner read and write only, which satisfies the group and other permission check that key() makes
// when it opens the file again.
constexpr mode_t kKeyFileMode = 0600;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::unexpected<Error> fail_key(int errnum) { return fail_system(errnum, kProtectionKeyUnavailablePrefix); }

// Publishes a new random key under `path` only if no key is there yet: the
// atomic writer renames it into place without replacing, so a reader never sees a
// partly written key, and a key another process published first is the one used.
Result<void> create_key_file(const std::filesystem::path& path) {
  std::array<std::uint8_t, KeyFileDataProtection::kKeyBytes> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return fail(std::string(kProtectionFailedText));
  }
  // The new file is named relative to this folder descriptor. The folder must already exist, and a
  // key path without a folder part has an empty parent, so the open fails.
  UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    OPENSSL_cleanse(key.data(), key.size());
    return fail_key(errno);
  }
  // This view points into the key array rather than copying it, so the array may be wiped only
  // after the write has returned.
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  const std::string name = path.filename().string();
  // A folder flush that fails leaves the key in place and usable; only a power
  // cut could lose it, and then a new one is made.
  auto written = write_file_atomically(AtomicWrite{.folder = folder.get(),
                                                   .name = name,
                                                   .fill = [&](int fd) { return write_all(fd, bytes); },
                                                   .mode = kKeyFileMode,
                                                   .flush = true,
                                                   .replace = false,
                                                   .uuids = nullptr});
  OPENSSL_cleanse(key.data(), key.size());
  if (!written) {
    return std::unexpected(with_context(kProtectionKeyUnavailablePrefix, written.error()));
  }
  return {};
}

// Appends the transformed input to output and keeps what is already there, such as the header and
// nonce in protect(). OpenSSL takes lengths as int, so the input goes through in pieces of at most
// 1 GiB: 2.5 GiB takes three passes of 1, 1 and 0.5 GiB. Empty input succeeds without a call. A
// cipher failure comes back as the value false, not as an error, so callers must test both the
// result and its value.
Result<bool> update_cipher(EVP_CIPHER_CTX* context, bool encrypt, std::string_view input, std::string& output) {
  constexpr std::size_t kChunk = 1u << 30;
  while (!input.empty()) {
    const std::size_t size = std::min(input.size(), kChunk);
    const std::size_t at = output.size();
    output.resize(at + size);
    int produced = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    // Taken after the resize, because growing the string can move its buffer.
    auto* out = reinterpret_cast<unsigned char*>(output.data() + at);
    const int ok = encrypt ? EVP_EncryptUpdate(context, out, &produced, in, static_cast<int>(size))
                           : EVP_DecryptUpdate(context, out, &produced, in, static_cast<int>(size));
    if (ok != 1) {
      return false;
    }
    output.resize(at + static_cast<std::size_t>(produced));
    input.remove_prefix(size);
  }
  return true;
}

}  // namespace

KeyFileDataProtection::KeyFileDataProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

// Wipes the cached key, which would otherwise stay readable in freed memory.
KeyFileDataProtection::~KeyFileDataProtection() {
  if (key_) {
    OPENSSL_cleanse(key_->data(), key_->size());
  }
}

// Returns a copy that the caller must wipe. The lock is held across opening, creating and reading,
// so threads sharing this object load the key once. A failure is not remembered, and the next call
// tries again from the start.
Result<KeyFileDataProtection::Key> KeyFileDataProtection::key() {
  std::lock_guard lock(mutex_);
  if (key_) {
    return *key_;
  }
  // A symbolic link as the last path component fails with ELOOP instead of being followed.
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the file type check below then
  // refuses.
  UniqueFd file(::open(key_file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() && errno == ENOENT) {
    if (auto created = create_key_file(key_file_); !created) {
      return std::unexpected(std::move(created.error()));
    }
    // The key is read back from disk even after this process created it, so a key from another
    // process goes through the same checks and is the one cached.
    file = UniqueFd(::open(key_file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!file.valid()) {
    return errno == ELOOP ? fail(std::string(kProtectionKeyNotPrivateText)) : fail_key(errno);
  }
  struct stat status {};
  // The checks look at the open descriptor, not the path, so they describe the very file that is
  // read below even if the path is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) {
    return fail_key(errno);
  }
  // The mask 077 covers all group and other bits: mode 0640 leaves 040 and is refused, while 0600
  // and 0400 leave 0 and pass.
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0 ||
      status.st_size != static_cast<off_t>(kKeyBytes)) {
    return fail(std::string(kProtectionKeyNotPrivateText));
  }
  Key key{};
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t got = ::read(file.get(), key.data() + filled, key.size() - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file became shorter after its size was checked. The partial key is wiped and
    // never reaches the cache.
    if (got <= 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return got < 0 ? fail_key(errno) : fail(std::string(kProtectionKeyNotPrivateText));
    }
    filled += static_cast<std::size_t>(got);
  }
  key_ = key;
  OPENSSL_cleanse(key.data(), key.size());
  return *key_;
}

Result<std::string> KeyFileDataProtection::protect(std::string_view bytes) {
  auto key = this->key();
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  std::string blob(kHeader);
  blob.resize(kHeader.size() + kNonceBytes);
  // This pointer is good only until the blob grows, so the context must take the nonce before
  // update_cipher() appends to the blob.
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kHeader.size());
  CipherContext context(EVP_CIPHER_CTX_new());
  int ignored = 0;
  // The order matters: the cipher is chosen first without a key, then the nonce length is set, and
  // only then are key and nonce loaded. The update with a null output feeds the header in as
  // authenticated data, so a changed header fails the tag check. The chain stops at the first
  // failure.
  bool ok = context && RAND_bytes(nonce, static_cast<int>(kNonceBytes)) == 1 &&
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &ignored, reinterpret_cast<const unsigned char*>(kHeader.data()),
                              static_cast<int>(kHeader.size())) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (ok) {
    auto updated = update_cipher(context.get(), true, bytes, blob);
    ok = updated && *updated;
  }
  if (ok) {
    // GCM has no padding, so finishing yields no bytes and any output counts as a failure. This
    // step computes the tag, which can be fetched only afterwards.
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    int produced = 0;
    ok = EVP_EncryptFinal_ex(context.get(), tail, &produced) == 1 && produced == 0;
  }
  if (ok) {
    const std::size_t at = blob.size();
    blob.resize(at + kTagBytes);
    ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), blob.data() + at) == 1;
  }
  if (!ok) {
    return fail(std::string(kProtectionFailedText));
  }
  return blob;
}

Result<std::string> KeyFileDataProtection::unprotect(std::string_view blob) {
  // The smallest blob is 4 + 12 + 16 = 32 bytes, the result of protecting empty input. This check
  // also keeps the ciphertext length below from wrapping around.
  if (blob.size() < kHeader.size() + kNonceBytes + kTagBytes || !blob.starts_with(kHeader)) {
    return fail(std::string(kProtectedDataUnreadableText));
  }
  auto key = this->key();
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kHeader.size());
  // In a 42-byte blob the ciphertext is the 10 bytes from offset 16, and the tag starts at offset
  // 32.
  const std::string_view ciphertext =
      blob.substr(kHeader.size() + kNonceBytes, blob.size() - kHeader.size() - kNonceBytes - kTagBytes);
  // A copy, because the OpenSSL control call takes a pointer to writable memory.
  std::string tag(blob.substr(blob.size() - kTagBytes));
  CipherContext context(EVP_CIPHER_CTX_new());
  int ignored = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &ignored, reinterpret_cast<const unsigned char*>(kHeader.data()),
                              static_cast<int>(kHeader.size())) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  std::string plain;
  if (ok) {
    auto updated = update_cipher(context.get(), false, ciphertext, plain);
    ok = updated && *updated;
  }
  if (ok) {
    ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  }
  if (ok) {
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    int produced = 0;
    // Here the tag is compared. Until this succeeds the decrypted bytes are unverified and must
    // not leave the method.
    ok = EVP_DecryptFinal_ex(context.get(), tail, &produced) == 1 && produced == 0;
  }
  if (!ok) {
    // Unverified plaintext is wiped, and a cipher failure gives the same text as a malformed blob.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(std::string(kProtectedDataUnreadableText));
  }
  return plain;
}

// Nothing is read or created here; the key file is first touched by a protect() call, or by an
// unprotect() call whose blob has a plausible shape.
std::unique_ptr<DataProtection> user_data_protection(std::filesystem::path key_file) {
  return std::make_unique<KeyFileDataProtection>(std::move(key_file));
}

}  // namespace quillet::platform
