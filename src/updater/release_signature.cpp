/*
 * Turns base64 key and signature files in minisign's form into fixed-size records and checks
 * packages against them with Ed25519. The two readers check line counts, prefixes and exact
 * lengths before they copy bytes, so the later checks work on complete fields. PackageVerifier
 * gathers the package, as a running BLAKE2b-512 digest or as the bytes themselves, and its finish
 * checks the trusted comment's signature before the package's. read_signed_release only parses:
 * its result counts as signed once check_signature_key has accepted the signature that the comment
 * came from.
 */
#include "updater/release_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"

namespace quillet::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// In a signature line the case of the second letter alone tells the two forms apart, so these
// comparisons must stay case-sensitive.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kWholeMessageAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kBlake2b512Bytes = 64;
constexpr std::string_view kVersionField = "version";
constexpr std::string_view kFileField = "file";

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// The lines of a small text file; a last line feed ends the last line, and a carriage return
// before a line feed belongs to the line's end.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive them. "a\r\nb\n" gives "a"
  // and "b"; "a\n\n" gives "a" and an empty line, which counts towards the callers' exact line
  // counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode_file(std::string_view encoded, std::string_view invalid_text) {
  if (encoded.size() > kMaxSignatureTextBytes) return fail(invalid_text);
  auto decoded = base::decode_base64(encoded);
  if (!decoded) return fail(invalid_text);
  return std::move(*decoded);
}

// Takes the first N bytes and ignores the rest. `from` must hold at least N, which the callers
// ensure by checking the decoded size first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& into, std::string_view from) {
  std::memcpy(into.data(), from.data(), N);
}

bool ed25519_verifies(const std::array<std::uint8_t, kEd25519KeyBytes>& key,
                      const std::array<std::uint8_t, kEd25519SignatureBytes>& signature, std::string_view message) {
  const std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const MdContext context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 does its own hashing, so no digest is named here, and the message goes in with one
  // call instead of in updates. That is why the whole-message form has to be held in memory.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A failure can be 0 or a negative value, so only the comparison with 1 tells success; a plain
  // truth test would accept errors.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view encoded_key_file) {
  auto file = decode_file(encoded_key_file, kInvalidPublicKeyText);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(kInvalidPublicKeyText);
  auto key_line = base::decode_base64(lines[1]);
  // 2 algorithm bytes, 8 of key id and 32 of key make exactly 42, so the copies below need no
  // checks of their own.
  if (!key_line || key_line->size() != kAlgorithmBytes + kKeyIdBytes + kEd25519KeyBytes ||
      !key_line->starts_with(kKeyAlgorithm)) {
    return fail(kInvalidPublicKeyText);
  }
  PublicKey key;
  const std::string_view bytes(*key_line);
  copy_bytes(key.key_id, bytes.substr(kAlgorithmBytes));
  copy_bytes(key.key, bytes.substr(kAlgorithmBytes + kKeyIdBytes));
  return key;
}

Result<ReleaseSignature> read_release_signature(std::string_view encoded_signature_file) {
  auto file = decode_file(encoded_signature_file, kInvalidSignatureText);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(kInvalidSignatureText);
  }
  auto signature_line = base::decode_base64(lines[1]);
  auto comment_line = base::decode_base64(lines[3]);
  if (!signature_line || signature_line->size() != kAlgorithmBytes + kKeyIdBytes + kEd25519SignatureBytes ||
      !comment_line || comment_line->size() != kEd25519SignatureBytes) {
    return fail(kInvalidSignatureText);
  }
  ReleaseSignature signature;
  const std::string_view bytes(*signature_line);
  const std::string_view algorithm = bytes.substr(0, kAlgorithmBytes);
  if (algorithm == kPrehashedAlgorithm) {
    signature.form = SignedForm::prehashed;
  } else if (algorithm == kWholeMessageAlgorithm) {
    signature.form = SignedForm::whole_message;
  } else {
    return fail(kInvalidSignatureText);
  }
  copy_bytes(signature.key_id, bytes.substr(kAlgorithmBytes));
  copy_bytes(signature.signature, bytes.substr(kAlgorithmBytes + kKeyIdBytes));
  // The comment is signed as it stands; one that is not UTF-8 is no text this program shows.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  if (!base::is_valid_utf8(comment)) return fail(kInvalidSignatureText);
  signature.trusted_comment = std::string(comment);
  copy_bytes(signature.comment_signature, std::string_view(*comment_line));
  return signature;
}

Result<void> check_signature_key(const PublicKey& key, const ReleaseSignature& signature) {
  if (key.key_id != signature.key_id) return fail(kOtherKeyText);
  // The signed message is the 64 raw signature bytes followed directly by the comment. A comment
  // taken from another release therefore fails here, even if the same key signed it.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verifies(key.key, signature.comment_signature, signed_comment)) return fail(kSignatureMismatchText);
  return {};
}

Result<SignedRelease> read_signed_release(std::string_view trusted_comment) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> file;
  while (true) {
    const std::size_t end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    // Fields without a colon, such as the "hashed" that minisign adds, name nothing.
    const std::size_t colon = field.find(':');
    const std::string_view name = field.substr(0, colon);
    // Only the first colon splits, so "file:a:b" has the value "a:b". Without a colon `name` is
    // the whole field, which is why the test below asks for a colon too: a bare "version" must not
    // reach a slot.
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : field.substr(colon + 1);
    if (colon != std::string_view::npos && (name == kVersionField || name == kFileField)) {
      std::optional<std::string_view>& slot = name == kVersionField ? version : file;
      // A second version or file field is refused even when it repeats the first one's value.
      if (slot || value.empty()) return fail(kUnboundSignatureText);
      slot = value;
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  if (!version || !file || file->find_first_of("/\\") != std::string_view::npos) return fail(kUnboundSignatureText);
  return SignedRelease{.version = std::string(*version), .file = std::string(*file)};
}

// The signature's form decides whether `digest` or `whole` is used; the other stays empty. Once
// `failed` is set, nothing resets it.
struct PackageVerifier::State {
  PublicKey key;
  ReleaseSignature signature;
  MdContext digest;
  std::string whole;
  bool failed = false;
};

// A constructor has no Result to return, so a digest that cannot be set up is recorded in
// `failed`, and update and finish report it.
PackageVerifier::PackageVerifier(const PublicKey& key, const ReleaseSignature& signature)
    : state_(std::make_unique<State>(State{.key = key, .signature = signature, .digest = nullptr, .whole = {}})) {
  if (signature.form == SignedForm::prehashed) {
    state_->digest.reset(EVP_MD_CTX_new());
    if (!state_->digest || EVP_DigestInit_ex(state_->digest.get(), EVP_blake2b512(), nullptr) != 1) {
      state_->failed = true;
    }
  }
}

PackageVerifier::~PackageVerifier() = default;

Result<void> PackageVerifier::update(std::string_view bytes) {
  if (state_->failed) return fail(kSignatureMismatchText);
  if (state_->signature.form == SignedForm::whole_message) {
    // `whole` never exceeds the limit, so the subtraction cannot wrap. With 60 MiB held, 4 MiB
    // more is accepted and one byte beyond that is refused.
    if (bytes.size() > kMaxWholeMessageBytes - state_->whole.size()) return fail(kWholeMessageTooLargeText);
    state_->whole.append(bytes);
    return {};
  }
  if (EVP_DigestUpdate(state_->digest.get(), bytes.data(), bytes.size()) != 1) {
    state_->failed = true;
    return fail(kSignatureMismatchText);
  }
  return {};
}

Result<void> PackageVerifier::finish() {
  if (auto keyed = check_signature_key(state_->key, state_->signature); !keyed) return keyed;
  if (state_->failed) return fail(kSignatureMismatchText);
  std::string message;
  if (state_->signature.form == SignedForm::whole_message) {
    message = std::move(state_->whole);
  } else {
    std::array<unsigned char, kBlake2b512Bytes> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->digest.get(), digest.data(), &length) != 1 || length != digest.size()) {
      return fail(kSignatureMismatchText);
    }
    message.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  // By now the buffer has been moved out or the digest finalised, so the object is spent: a later
  // update or finish is refused instead of working on emptied state.
  state_->failed = true;
  if (!ed25519_verifies(state_->key.key, state_->signature.signature, message)) return fail(kSignatureMismatchText);
  return {};
}

Result<void> verify_package(const PublicKey& key, const ReleaseSignature& signature, std::string_view package) {
  PackageVerifier verifier(key, signature);
  if (auto updated = verifier.update(package); !updated) return updated;
  return verifier.finish();
}

}  // namespace quillet::updater
