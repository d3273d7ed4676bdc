/*
 * Decides whether a file or a block of bytes carries a valid Authenticode signature, and whether a
 * catalog vouches for a given hash. Files and memory are both wrapped as a ByteSource, so the same
 * parsing and hashing serve either. verify_subject picks the form (PE image, cabinet, then
 * catalog); each path checks the signature and the signed content first and the time stamps and
 * chains last. Catalog work goes through check_catalog, whose member list a VerifiedCatalog keeps
 * for later lookups. Results are codes, and a certificate state is filled only on success.
 */
#include "platform/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "platform/catalog_proof.h"
#include "platform/linux/native_file.h"
#include "platform/linux/trust/cabinet_image.h"
#include "platform/linux/trust/certificate_names.h"
#include "platform/linux/trust/openssl_handles.h"
#include "platform/linux/trust/pe_image.h"
#include "platform/linux/trust/signature.h"
#include "platform/linux/trust/signed_content.h"
#include "platform/linux/trust/trust_store.h"

namespace quillet::platform {

// Holds its own handle to the certificate, so it does not depend on the parsed signature staying
// alive.
struct TrustCertificate {
  trust::X509Ptr x509{};
};

// The certificates are held by pointer, so the addresses given out by TrustState stay valid when
// the state itself is moved.
struct TrustState::Data {
  std::unique_ptr<TrustCertificate> signer{};
  // In the order of the verified time stamps, which is the index callers use.
  std::vector<std::unique_ptr<TrustCertificate>> counter_signers{};
};

struct CatalogAdmin::Data {
  // Points to OpenSSL's own static description of the digest; nothing frees it.
  const EVP_MD* digest = nullptr;
};

// The members stay empty unless the result is success, and VerifiedCatalog::member looks at the
// result first.
struct VerifiedCatalog::Data {
  std::uint32_t result = trust_result::kSuccess;
  std::vector<trust::CatalogMember> members{};
};

namespace {

using trust::Outcome;

// A catalog file bigger than this is not read; real driver catalogs stay far below.
constexpr std::uint64_t kMaxCatalogFileBytes = 64 * 1024 * 1024;
// The pieces in which a file whose own hash is asked for as well is read.
constexpr std::size_t kWholeReadPieceBytes = 1024 * 1024;

// Borrows the descriptor, which must stay open while the source is in use. The size is the one
// seen now and is not refreshed later.
trust::ByteSource descriptor_source(int file) {
  struct stat seen {};
  if (::fstat(file, &seen) != 0 || !S_ISREG(seen.st_mode)) {
    // Anything but a regular file becomes an empty source whose reads fail, so callers meet the
    // fault through their usual checks.
    return {0, [](std::uint64_t, std::span<char>) { return false; }};
  }
  return {static_cast<std::uint64_t>(seen.st_size), [file](std::uint64_t offset, std::span<char> out) {
            std::size_t done = 0;
            // pread may return fewer bytes than asked, so it is repeated until the span is full.
            // Zero means the file ended early and counts as a failure. The descriptor's own
            // position is not moved.
            while (done < out.size()) {
              const ssize_t count =
                  ::pread(file, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
              if (count <= 0) {
                return false;
              }
              done += static_cast<std::size_t>(count);
            }
            return true;
          }};
}

// checked.signer is only borrowed from the parsed signature, while the state outlives it, so the
// certificate is taken through share_certificate.
std::unique_ptr<TrustCertificate> state_certificate(X509* certificate) {
  return std::make_unique<TrustCertificate>(TrustCertificate{trust::share_certificate(certificate)});
}

// The signer and its time stamps, once everything about them has passed.
TrustVerification verified(const trust::CheckedSignature& checked) {
  auto data = std::make_unique<TrustState::Data>();
  data->signer = state_certificate(checked.signer);
  for (const trust::TimeStamp& stamp : checked.time_stamps) {
    data->counter_signers.push_back(state_certificate(stamp.authority.get()));
  }
  return {trust_result::kSuccess, TrustState(std::move(data))};
}

// What follows the content's own checks, in WinTrust's order: the time stamps
// themselves, then the signer's chain (judged at the first stamp's time), then
// each time stamp authority's chain.
std::uint32_t check_stamps_and_chains(trust::CheckedSignature& checked, const trust::TrustStore& store,
                                      std::time_t now) {
  // This must come first: the chain below is judged at stamped_at, which belongs to a time stamp
  // that has to hold before its time counts.
  if (const std::uint32_t stamps = trust::check_time_stamps(checked); stamps != trust_result::kSuccess) {
    return stamps;
  }
  // With a stamp from 2021, a certificate that expired in 2022 is still judged as of 2021. Without
  // any stamp the current time is used, and the same certificate is out of date.
  const std::uint32_t chain = trust::check_chain(checked.signer, checked.signature->d.sign->cert, store,
                                                 checked.stamped_at.value_or(now), now, trust::Usage::code_signing);
  if (chain != trust_result::kSuccess && chain != trust_result::kRevocationOffline) {
    return chain;
  }
  // A signer whose revocation could not be checked still has its time stamps judged: a
  // revoked authority outranks it.
  return trust::combined_revocation(chain, trust::check_time_stamp_chains(checked, store, now));
}

// The state is empty, so its signer is null and its count of counter-signers is zero.
TrustVerification failed(std::uint32_t result) { return {result, TrustState()}; }

// An embedded Authenticode signature: its SignedData over indirect data of the
// subject's form, whose digest must be the subject's own digest by the signed algorithm.
template <class SubjectDigest>
TrustVerification verify_embedded(const trust::Outcome<std::string>& signature,
                                  bool (*subject_form)(const trust::IndirectData&),
                                  const SubjectDigest& subject_digest) {
  // The steps run from cheap to costly, and the first fault is the answer. The subject is hashed
  // only once the signature over the expected digest has passed.
  if (!signature) {
    return failed(signature.error());
  }
  auto checked = trust::check_signature(*signature, trust::oid::kIndirectData);
  if (!checked) {
    return failed(checked.error());
  }
  // These are views into the content that `checked` owns, so `checked` must stay in place until
  // the digests are compared.
  auto indirect = trust::read_indirect_data(checked->content);
  if (!indirect || !subject_form(*indirect)) {
    return failed(trust_result::kMalformedSignature);
  }
  const EVP_MD* digest = trust::accepted_digest(indirect->digest_algorithm);
  if (digest == nullptr) {
    return failed(trust_result::kBadAlgorithm);
  }
  const trust::Outcome<std::string> actual = subject_digest(digest);
  if (!actual) {
    return failed(actual.error());
  }
  // Both sides are raw digest bytes, so a difference in length is a mismatch as well.
  if (*actual != indirect->digest) {
    return failed(trust_result::kBadDigest);
  }
  // The store is read, and its revocation lists fetched, only for a signature whose content holds.
  const std::time_t now = std::time(nullptr);
  const trust::TrustStore store = trust::load_machine_trust_store();
  if (const std::uint32_t chain = check_stamps_and_chains(*checked, store, now); chain != trust_result::kSuccess) {
    return failed(chain);
  }
  return verified(*checked);
}

// The digest of the subject's ranges by the signed algorithm; with `whole`, also
// the SHA-256 of every byte of the source, from the same reads.
Outcome<std::string> subject_digest(const trust::ByteSource& source, const EVP_MD* digest,
                                    std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges,
                                    std::string* whole) {
  // Without a request for the whole-file hash, only the signed ranges need to be read.
  if (whole == nullptr) {
    return trust::digest_ranges(source, digest, ranges);
  }
  // The callback always answers true, so this reading is not cancelled by its caller. `whole` is
  // written before the digests are compared and says nothing about the signature's validity.
  auto both =
      trust::digest_ranges_and_whole(source, digest, ranges, EVP_sha256(), kWholeReadPieceBytes, [] { return true; });
  if (!both) {
    return std::unexpected(both.error());
  }
  *whole = base::to_lower_hex(both->whole);
  return std::move(both->ranges);
}

// The ranges are worked out inside the digest callback, so a fault in them is reported only after
// the signature and its indirect data have passed.
TrustVerification verify_image(const trust::ByteSource& source, const trust::PeLayout& layout, std::string* whole) {
  return verify_embedded(
      trust::read_certificate_table(source, layout),
      [](const trust::IndirectData& data) { return data.type == trust::oid::kPeImageData; },
      [&](const EVP_MD* digest) -> Outcome<std::string> {
        auto ranges = trust::image_ranges(source, layout);
        if (!ranges) {
          return std::unexpected(ranges.error());
        }
        return subject_digest(source, digest, *ranges, whole);
      });
}

// A cabinet carries its signature after its own end, named by its signing reserve.
TrustVerification verify_cabinet(const trust::ByteSource& source, const trust::CabinetLayout& layout,
                                 std::string* whole) {
  return verify_embedded(
      trust::read_cabinet_signature(source, layout), trust::is_cabinet_data,
      [&](const EVP_MD* digest) { return subject_digest(source, digest, trust::cabinet_ranges(layout), whole); });
}

// The size is checked before the buffer is allocated. Refusing zero also guarantees that the bytes
// have a first element, which check_catalog_bytes relies on.
Outcome<std::string> read_catalog_bytes(const trust::ByteSource& source) {
  if (source.size == 0 || source.size > kMaxCatalogFileBytes) {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  std::string bytes(static_cast<std::size_t>(source.size), '\0');
  if (!source.read_at(0, bytes)) {
    return std::unexpected(trust_result::kFileError);
  }
  return bytes;
}

// The members own their strings, so they can be moved out and kept after the signature is gone.
struct CheckedCatalog {
  trust::CheckedSignature signature{};
  std::vector<trust::CatalogMember> members{};
};

// A catalog file: a SignedData over a certificate trust list, signed, stamped and
// chained like an image.
Outcome<CheckedCatalog> check_catalog(const std::string& bytes) {
  auto checked = trust::check_signature(bytes, trust::oid::kCertificateTrustList);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  // The list is parsed before the trust store is loaded, so content that is not a catalog list
  // costs no store or chain work.
  auto members = trust::read_catalog_list(checked->content);
  if (!members) {
    return std::unexpected(members.error());
  }
  const std::time_t now = std::time(nullptr);
  const trust::TrustStore store = trust::load_machine_trust_store();
  if (const std::uint32_t chain = check_stamps_and_chains(*checked, store, now); chain != trust_result::kSuccess) {
    return std::unexpected(chain);
  }
  return CheckedCatalog{std::move(*checked), std::move(*members)};
}

// A catalog's bytes begin its DER SEQUENCE.
Outcome<CheckedCatalog> check_catalog_bytes(const std::string& bytes) {
  // 0x30 is the tag of a DER SEQUENCE. Testing it separates a file of some unknown form from a
  // damaged signature. The bytes must not be empty.
  if (static_cast<std::uint8_t>(bytes.front()) != 0x30) {
    return std::unexpected(trust_result::kSubjectFormUnknown);
  }
  return check_catalog(bytes);
}

TrustVerification verify_catalog_file(const trust::ByteSource& source, std::string* whole) {
  auto bytes = read_catalog_bytes(source);
  if (!bytes) {
    return failed(bytes.error());
  }
  // Hashes the very buffer that is verified next, so the hash and the verdict concern the same
  // bytes. It is set even if the check then fails.
  if (whole != nullptr) {
    *whole = base::sha256_hex(*bytes);
  }
  auto catalog = check_catalog_bytes(*bytes);
  if (!catalog) {
    return failed(catalog.error());
  }
  return verified(catalog->signature);
}

// Borrows the bytes, which must outlive the source.
trust::ByteSource memory_source(std::string_view bytes) {
  return {bytes.size(), [bytes](std::uint64_t offset, std::span<char> out) {
            // The offset is tested first so that the subtraction cannot wrap. With 10 bytes, a
            // read of 4 at offset 8 fails because only 2 remain.
            if (offset > bytes.size() || out.size() > bytes.size() - offset) {
              return false;
            }
            std::copy_n(bytes.data() + offset, out.size(), out.data());
            return true;
          }};
}

// A PE image is hashed over its signed ranges, so adding a signature does not change its catalog
// hash. If no PE layout can be read, for whatever reason, the flat digest is used; once a layout
// is read, a failure of the image digest is final.
Outcome<std::string> source_catalog_hash(const CatalogAdmin& admin, const trust::ByteSource& source) {
  auto layout = trust::read_pe_layout(source);
  if (layout) {
    return trust::image_digest(source, *layout, admin.data().digest);
  }
  return trust::flat_digest(source, admin.data().digest);
}

// The file's signature by its form; with `whole`, the file's own SHA-256 from the same reads.
TrustVerification verify_subject(const FileHandle& file, std::string* whole) {
  const trust::ByteSource source = descriptor_source(NativeFile::descriptor(file));
  auto layout = trust::read_pe_layout(source);
  if (layout) {
    return verify_image(source, *layout, whole);
  }
  // Only "unknown form" lets the next form be tried. Any other error means the file was recognised
  // or could not be read, and trying on would hide that answer.
  if (layout.error() != trust_result::kSubjectFormUnknown) {
    return failed(layout.error());
  }
  auto cabinet = trust::read_cabinet_layout(source);
  if (cabinet) {
    return verify_cabinet(source, *cabinet, whole);
  }
  if (cabinet.error() != trust_result::kSubjectFormUnknown) {
    return failed(cabinet.error());
  }
  // The last form tried, so a file that is none of the three gets its answer from the catalog
  // check.
  return verify_catalog_file(source, whole);
}

Outcome<std::string> catalog_hash(const CatalogAdmin& admin, int file) {
  return source_catalog_hash(admin, descriptor_source(file));
}

// The two-call size protocol: the size is always told, the bytes only when they fit.
bool hand_over_hash(const Outcome<std::string>& hash, std::span<std::uint8_t> buffer, std::uint32_t& size) {
  if (!hash) {
    // A size of zero marks a failed hash, which sets it apart from a buffer that is too small.
    size = 0;
    return false;
  }
  size = static_cast<std::uint32_t>(hash->size());
  // For SHA-256, an empty buffer gives size 32 and false; a second call with 32 bytes copies the
  // hash and gives true.
  if (buffer.size() < hash->size()) {
    return false;
  }
  std::copy(hash->begin(), hash->end(), reinterpret_cast<char*>(buffer.data()));
  return true;
}

}  // namespace

// The special members are defined here because unique_ptr must see the complete Data to destroy
// it.
TrustState::TrustState() = default;
TrustState::TrustState(std::unique_ptr<Data> data) : data_(std::move(data)) {}
TrustState::TrustState(TrustState&&) noexcept = default;
TrustState& TrustState::operator=(TrustState&&) noexcept = default;
TrustState::~TrustState() = default;

// Null for a failed verification or a moved-from state. The state keeps ownership, so the pointer
// must not outlive it.
const TrustCertificate* TrustState::signer_certificate() const { return data_ ? data_->signer.get() : nullptr; }

std::size_t TrustState::counter_signer_count() const { return data_ ? data_->counter_signers.size() : 0; }

const TrustCertificate* TrustState::counter_signer_certificate(std::size_t index) const {
  // An index past the end gives null, so a caller may also loop until null.
  if (!data_ || index >= data_->counter_signers.size()) {
    return nullptr;
  }
  return data_->counter_signers[index].get();
}

TrustVerification verify_file_trust(const FileHandle& file) { return verify_subject(file, nullptr); }

TrustVerification verify_file_trust_and_sha256(const FileHandle& file) {
  std::string whole;
  TrustVerification verification = verify_subject(file, &whole);
  // The hash is handed on only with a success; after a failure it stays in the local string and is
  // dropped.
  if (verification.result == trust_result::kSuccess) {
    verification.file_sha256 = std::move(whole);
    verification.file_size = descriptor_source(NativeFile::descriptor(file)).size;
  }
  return verification;
}

// Returns a count of UTF-16 units that includes the terminating NUL. A combination of name and
// string type not handled below leaves the text empty, so the result is 1.
std::uint32_t certificate_name_string(const TrustCertificate& certificate, std::uint32_t name_type, std::uint32_t flags,
                                      std::uint32_t string_type, std::span<char16_t> buffer) {
  const X509_NAME* name = (flags & kCertNameIssuerFlag) != 0 ? X509_get_issuer_name(certificate.x509.get())
                                                             : X509_get_subject_name(certificate.x509.get());
  std::u16string text;
  if (name_type == kCertNameRdnType && string_type == kCertReversedX500NameString) {
    text = trust::reversed_x500_name(name);
  } else if (name_type == kCertNameSimpleDisplayType) {
    text = trust::simple_display_name(name);
  }
  // An empty buffer asks for the needed size: a name of 3 units answers 4.
  if (buffer.empty()) {
    return static_cast<std::uint32_t>(text.size() + 1);
  }
  // A short buffer gets a truncated name, still terminated: 3 units of room for "Abc" hold "Ab"
  // and the NUL, and 3 is returned. The buffer is not empty here, so the subtraction cannot wrap.
  const std::size_t copied = std::min(text.size(), buffer.size() - 1);
  std::copy_n(text.begin(), copied, buffer.begin());
  buffer[copied] = u'\0';
  return static_cast<std::uint32_t>(copied + 1);
}

// Follows the size protocol of hand_over_hash: SHA-1 reports 20 even when the buffer is too small,
// and zero only when hashing fails.
bool certificate_sha1_hash(const TrustCertificate& certificate, std::span<std::uint8_t> buffer, std::uint32_t& size) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate.x509.get(), EVP_sha1(), value, &length) != 1) {
    size = 0;
    return false;
  }
  size = length;
  if (buffer.size() < length) {
    return false;
  }
  std::copy_n(value, length, buffer.begin());
  return true;
}

CatalogAdmin::CatalogAdmin(std::unique_ptr<Data> data) : data_(std::move(data)) {}
CatalogAdmin::CatalogAdmin(CatalogAdmin&&) noexcept = default;
CatalogAdmin& CatalogAdmin::operator=(CatalogAdmin&&) noexcept = default;
CatalogAdmin::~CatalogAdmin() = default;

// The names are matched exactly, so "sha256" in lower case is refused. The digest chosen here is
// used for every hash made with this admin.
Result<CatalogAdmin> acquire_catalog_admin(std::string_view hash_algorithm) {
  auto data = std::make_unique<CatalogAdmin::Data>();
  if (hash_algorithm == "SHA256") {
    data->digest = EVP_sha256();
  } else if (hash_algorithm == "SHA1") {
    data->digest = EVP_sha1();
  } else {
    return fail(ErrorKind::invalid, "The catalog hash algorithm is not supported.",
                static_cast<int>(trust_result::kBadAlgorithm));
  }
  return CatalogAdmin(std::move(data));
}

bool calculate_catalog_hash(const CatalogAdmin& admin, const FileHandle& file, std::span<std::uint8_t> buffer,
                            std::uint32_t& size) {
  return hand_over_hash(catalog_hash(admin, NativeFile::descriptor(file)), buffer, size);
}

// Three links must hold in turn: the catalog is validly signed, it lists the tag with this hash,
// and the member file really has this hash.
std::uint32_t verify_catalog_member(const CatalogAdmin& admin, const CatalogMemberQuery& query) {
  const VerifiedCatalog catalog = verify_catalog(admin, query.catalog_file);
  if (catalog.result() != trust_result::kSuccess) {
    return catalog.result();
  }
  if (const std::uint32_t listed = catalog.member(query.member_tag, query.member_hash);
      listed != trust_result::kSuccess) {
    return listed;
  }
  // The hash the caller computed must be the member file's.
  const std::string given(reinterpret_cast<const char*>(query.member_hash.data()), query.member_hash.size());
  // The file is hashed with the admin's digest, so a 32-byte hash from the caller never matches
  // under a SHA-1 admin. A file that cannot be hashed gives the same bad-digest answer.
  auto actual = catalog_hash(admin, NativeFile::descriptor(query.member_file));
  if (!actual || *actual != given) {
    return trust_result::kBadDigest;
  }
  return trust_result::kSuccess;
}

// Produces the file's SHA-256 and its catalog hash from one reading, where separate calls would
// read the file twice. `go_on` is handed to that reading, and no digests means no result.
std::optional<CatalogMemberHashes> calculate_catalog_hashes(const CatalogAdmin& admin, const FileHandle& file,
                                                            std::size_t piece_bytes,
                                                            const std::function<bool()>& go_on) {
  const trust::ByteSource source = descriptor_source(NativeFile::descriptor(file));
  auto layout = trust::read_pe_layout(source);
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 1> whole{{{0, source.size}}};
  // Kept outside the branch because the span chosen below points into this array while the file is
  // read.
  std::optional<std::array<std::pair<std::uint64_t, std::uint64_t>, 4>> image;
  if (layout) {
    auto ranges = trust::image_ranges(source, *layout);
    if (ranges) image = *ranges;
  }
  // Without usable image ranges the single range over the whole file is hashed, which for a file
  // that is not an image is its catalog hash.
  const std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges =
      image ? std::span<const std::pair<std::uint64_t, std::uint64_t>>(*image)
            : std::span<const std::pair<std::uint64_t, std::uint64_t>>(whole);
  auto digests = trust::digest_ranges_and_whole(source, admin.data().digest, ranges, EVP_sha256(), piece_bytes, go_on);
  if (!digests) {
    return std::nullopt;
  }
  // Both hashes are raw bytes here, unlike the lower-case hexadecimal of
  // verify_file_trust_and_sha256.
  CatalogMemberHashes hashes{.file_sha256 = std::move(digests->whole), .identity = std::nullopt};
  // An image whose layout names no digest has no identity, as catalog_hash answers.
  if (!layout || image) hashes.identity = std::move(digests->ranges);
  return hashes;
}

// Uses the same rules as for a file, so equal bytes give an equal hash whether held in memory or
// on disk.
bool calculate_held_catalog_hash(const CatalogAdmin& admin, std::string_view member_bytes,
                                 std::span<std::uint8_t> buffer, std::uint32_t& size) {
  return hand_over_hash(source_catalog_hash(admin, memory_source(member_bytes)), buffer, size);
}

// Proves a catalog held in memory and looks up one member. The member's own bytes are not read, so
// the caller must have computed `member_hash` from them.
HeldCatalogProof verify_held_catalog_member(const CatalogAdmin&, std::string_view catalog_bytes,
                                            std::string_view member_tag, std::span<const std::uint8_t> member_hash) {
  HeldCatalogProof proof;
  auto bytes = read_catalog_bytes(memory_source(catalog_bytes));
  // Starts as an error so that a failed read goes straight to the handler below; after a good read
  // the value is replaced at once.
  Outcome<CheckedCatalog> catalog = std::unexpected(bytes ? trust_result::kSuccess : bytes.error());
  if (bytes) {
    catalog = check_catalog_bytes(*bytes);
  }
  if (!catalog) {
    // Nothing can be said of a member when its catalog fails, so both answers carry the same code.
    proof.catalog = failed(catalog.error());
    proof.member = catalog.error();
    return proof;
  }
  proof.catalog = verified(catalog->signature);
  auto data = std::make_unique<VerifiedCatalog::Data>();
  data->members = std::move(catalog->members);
  // The result in Data defaults to success, which is right here since the catalog has passed, so
  // the lookup goes on to the members.
  proof.member = VerifiedCatalog(std::move(data)).member(member_tag, member_hash);
  return proof;
}

VerifiedCatalog::VerifiedCatalog(std::unique_ptr<Data> data) : data_(std::move(data)) {}
VerifiedCatalog::VerifiedCatalog(VerifiedCatalog&&) noexcept = default;
VerifiedCatalog& VerifiedCatalog::operator=(VerifiedCatalog&&) noexcept = default;
VerifiedCatalog::~VerifiedCatalog() = default;

// Reads the data without a null check, so a moved-from catalog must not be asked.
std::uint32_t VerifiedCatalog::result() const { return data_->result; }

// Compares only what the caller gives with what the catalog lists; checking a file against the
// hash is left to verify_catalog_member.
std::uint32_t VerifiedCatalog::member(std::string_view member_tag, std::span<const std::uint8_t> member_hash) const {
  if (data_->result != trust_result::kSuccess) {
    return data_->result;
  }
  const trust::CatalogMember* member = trust::find_catalog_member(data_->members, member_tag);
  // An unlisted tag is reported as having no signature, which differs from a listed tag with the
  // wrong hash.
  if (member == nullptr) {
    return trust_result::kNoSignature;
  }
  const std::string given(reinterpret_cast<const char*>(member_hash.data()), member_hash.size());
  // The tag must spell the hash in hexadecimal: the bytes AB CD match the tag "ABCD" or "abcd". If
  // the catalog lists no digest for the member, this comparison alone ties the hash to the tag.
  if (!base::equal_ignore_ascii_case(base::to_lower_hex(given), member_tag)) {
    return trust_result::kBadDigest;
  }
  // The hash must be the one the catalog lists.
  if (member->digest && *member->digest != given) {
    return trust_result::kBadDigest;
  }
  return trust_result::kSuccess;
}

// A failure is stored in the returned object rather than reported apart, so the caller must look
// at result(). Once verified, one object can answer for many members without checking the
// signature again.
VerifiedCatalog verify_catalog(const CatalogAdmin&, const FileHandle& catalog_file) {
  auto data = std::make_unique<VerifiedCatalog::Data>();
  auto bytes = read_catalog_bytes(descriptor_source(NativeFile::descriptor(catalog_file)));
  if (!bytes) {
    data->result = bytes.error();
    return VerifiedCatalog(std::move(data));
  }
  auto catalog = check_catalog(*bytes);
  if (!catalog) {
    data->result = catalog.error();
    return VerifiedCatalog(std::move(data));
  }
  data->members = std::move(catalog->members);
  return VerifiedCatalog(std::move(data));
}

}  // namespace quillet::platform
