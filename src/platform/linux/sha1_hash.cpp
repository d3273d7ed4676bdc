/*
 * Computes a SHA-1 digest in steps with OpenSSL while reporting failures under the names and
 * status codes of the Windows BCrypt calls. A hash is created, fed any number of byte runs and
 * finished once; the finished flag then makes further use fail. Each step first asks a test hook
 * whether to fail.
 */
#include "platform/sha1_hash.h"

#include <openssl/evp.h>

#include <functional>
#include <string_view>
#include <utility>

#include "platform/linux/test_seams.h"

namespace quillet::platform {
namespace {

// NTSTATUS values as Windows defines them.
constexpr std::uint32_t kHashStatusUnsuccessful = 0xC0000001;
constexpr std::uint32_t kHashStatusInvalidHandle = 0xC0000008;

std::function<std::uint32_t(std::string_view)>& digest_call_hook() {
  static std::function<std::uint32_t(std::string_view)> hook;
  return hook;
}

std::uint32_t injected_digest_failure(std::string_view call) {
  return digest_call_hook() ? digest_call_hook()(call) : 0;
}

// The cast keeps the status bits but makes them negative: 0xC0000001 is passed on as -1073741823.
std::unexpected<Error> fail_hash_call(std::string_view call, std::uint32_t status) {
  return fail(ErrorKind::io, call, static_cast<int>(status));
}

}  // namespace

// The deleter frees the OpenSSL context with its owner, on the early failure return in create as
// well.
struct Sha1Hash::Data {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context;
  bool finished = false;
};

Sha1Hash::Sha1Hash(std::unique_ptr<Data> data) : data_(std::move(data)) {}
Sha1Hash::Sha1Hash(Sha1Hash&&) noexcept = default;
Sha1Hash& Sha1Hash::operator=(Sha1Hash&&) noexcept = default;
Sha1Hash::~Sha1Hash() = default;

Result<Sha1Hash> Sha1Hash::create() {
  constexpr std::string_view call = "BCryptCreateHash";
  if (const std::uint32_t status = injected_digest_failure(call); status != 0) return fail_hash_call(call, status);
  auto data = std::make_unique<Data>();
  data->context.reset(EVP_MD_CTX_new());
  // A failed allocation is caught first, so a null context never reaches the init call.
  if (!data->context || EVP_DigestInit_ex(data->context.get(), EVP_sha1(), nullptr) != 1) {
    return fail_hash_call(call, kHashStatusUnsuccessful);
  }
  return Sha1Hash(std::move(data));
}

Result<void> Sha1Hash::hash_data(std::span<const char> bytes) {
  constexpr std::string_view call = "BCryptHashData";
  if (const std::uint32_t status = injected_digest_failure(call); status != 0) return fail_hash_call(call, status);
  // A finalized OpenSSL context takes no more data until it is initialized again, which is never
  // done here.
  if (data_->finished) return fail_hash_call(call, kHashStatusInvalidHandle);
  if (EVP_DigestUpdate(data_->context.get(), bytes.data(), bytes.size()) != 1) {
    return fail_hash_call(call, kHashStatusUnsuccessful);
  }
  return {};
}

Result<Sha1Digest> Sha1Hash::finish() {
  constexpr std::string_view call = "BCryptFinishHash";
  if (const std::uint32_t status = injected_digest_failure(call); status != 0) return fail_hash_call(call, status);
  if (data_->finished) return fail_hash_call(call, kHashStatusInvalidHandle);
  // Set before finalizing, so a failure in OpenSSL also uses up the hash. An injected failure
  // returns earlier and leaves it usable.
  data_->finished = true;
  Sha1Digest digest{};
  unsigned int length = 0;
  // The length check ensures that the whole digest array was filled.
  if (EVP_DigestFinal_ex(data_->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return fail_hash_call(call, kHashStatusUnsuccessful);
  }
  return digest;
}

namespace test_seam {

// Passing an empty function removes the hook.
void set_digest_call_hook(std::function<std::uint32_t(std::string_view call)> hook) {
  digest_call_hook() = std::move(hook);
}

}  // namespace test_seam
}  // namespace quillet::platform
