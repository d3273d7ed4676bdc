#include "platform/linux/trust/signature.h"

#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/trust/der_reader.h"
#include "platform/linux/trust/held_signatures.h"
#include "platform/linux/trust/revocation.h"
#include "platform/linux/trust/signed_content.h"
#include "platform/trust.h"

namespace quillet::platform::trust {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kSha1 = "\x2B\x0E\x03\x02\x1A"sv;
constexpr std::string_view kSha256 = "\x60\x86\x48\x01\x65\x03\x04\x02\x01"sv;
constexpr std::string_view kSha384 = "\x60\x86\x48\x01\x65\x03\x04\x02\x02"sv;
constexpr std::string_view kSha512 = "\x60\x86\x48\x01\x65\x03\x04\x02\x03"sv;

std::string_view object_bytes(const ASN1_OBJECT* object) {
  if (object == nullptr) {
    return {};
  }
  return {reinterpret_cast<const char*>(OBJ_get0_data(object)), OBJ_length(object)};
}

std::string_view string_bytes(const ASN1_STRING* value) {
  if (value == nullptr) {
    return {};
  }
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
          static_cast<std::size_t>(ASN1_STRING_length(value))};
}

std::optional<std::string> digest_of(const EVP_MD* digest, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), value.data(), &length, digest, nullptr) != 1) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(value.data()), length);
}

const EVP_MD* algorithm_digest(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return accepted_digest(object_bytes(object));
}

struct DigestVerifyFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A signer's signature over its authenticated attributes, which hold the digest
// of what it covers and, unless `content_type` is empty, the type of that content;
// the certificate is found among `certificates`.
Outcome<X509*> check_signer(STACK_OF(X509) * certificates, PKCS7_SIGNER_INFO* signer, std::string_view content,
                            std::string_view content_type) {
  const EVP_MD* digest = algorithm_digest(signer->digest_alg);
  if (digest == nullptr) {
    return std::unexpected(trust_result::kBadAlgorithm);
  }
  ASN1_OCTET_STRING* signed_digest = PKCS7_digest_from_attributes(signer->auth_attr);
  if (signed_digest == nullptr) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  if (!content_type.empty()) {
    const ASN1_TYPE* type = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
    if (type == nullptr || type->type != V_ASN1_OBJECT || object_bytes(type->value.object) != content_type) {
      return std::unexpected(trust_result::kMalformedSignature);
    }
  }
  auto content_digest = digest_of(digest, content);
  if (!content_digest || *content_digest != string_bytes(signed_digest)) {
    return std::unexpected(trust_result::kHashValue);
  }
  X509* certificate = certificates == nullptr
                          ? nullptr
                          : X509_find_by_issuer_and_serial(certificates, signer->issuer_and_serial->issuer,
                                                           signer->issuer_and_serial->serial);
  if (certificate == nullptr) {
    return std::unexpected(trust_result::kNoSignerCertificate);
  }
  unsigned char* attributes = nullptr;
  const int attributes_length = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(signer->auth_attr), &attributes,
                                              ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (attributes_length <= 0) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(attributes,
                                                                 [](unsigned char* bytes) { OPENSSL_free(bytes); });
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) {
    return std::unexpected(trust_result::kBadSignature);
  }
  const std::string_view signed_attributes(reinterpret_cast<const char*>(attributes),
                                           static_cast<std::size_t>(attributes_length));
  const std::string_view signature = string_bytes(signer->enc_digest);
  // What the signature covers is the attributes, by the digest named; the key is the certificate's.
  const bool holds = signature_holds(
      {"signer", object_bytes(signer->digest_alg->algorithm), signed_attributes, signature}, certificate, [&] {
        std::unique_ptr<EVP_MD_CTX, DigestVerifyFree> context(EVP_MD_CTX_new());
        return context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) == 1 &&
               EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), attributes, static_cast<std::size_t>(attributes_length)) == 1;
      });
  if (!holds) {
    return std::unexpected(trust_result::kBadSignature);
  }
  return certificate;
}

struct ParsedSignedData {
  Pkcs7Ptr signature{};
  PKCS7_SIGNER_INFO* signer = nullptr;
  // The signed content as the SignedData carries it: a DER element, whose content
  // bytes the signer's digest covers.
  std::string_view content{};
};

// A DER element of this tag around `content`.
std::string der_element(std::uint8_t tag, std::string_view content) {
  std::string length;
  for (std::size_t left = content.size(); left != 0; left >>= 8) {
    length.insert(length.begin(), static_cast<char>(left & 0xFF));
  }
  std::string element(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    element.push_back(static_cast<char>(content.size()));
  } else {
    element.push_back(static_cast<char>(0x80 | length.size()));
    element += length;
  }
  element += content;
  return element;
}

// A ContentInfo around a SignedData, rebuilt without the SignedData's certificates, and the
// DER of each of them, so that each certificate is parsed once by its bytes rather than in
// every signature that carries it. Nothing when the framing is not plain DER or there are
// no certificates, and the bytes are parsed as they are.
struct CertificatesApart {
  std::string rest{};
  std::vector<std::string_view> certificates{};
};

std::optional<CertificatesApart> certificates_apart(std::string_view der) {
  der::Reader outer(der);
  const auto info = outer.next(der::kSequence);
  if (!info) return std::nullopt;
  der::Reader info_fields(info->content);
  const auto type = info_fields.next(der::kObjectIdentifier);
  const auto wrapped = info_fields.next(der::kContextZero);
  if (!type || !wrapped || !info_fields.at_end()) return std::nullopt;
  const auto signed_data = der::whole_element(wrapped->content, der::kSequence);
  if (!signed_data) return std::nullopt;
  der::Reader fields(signed_data->content);
  const auto version = fields.next(der::kInteger);
  const auto algorithms = fields.next(der::kSet);
  const auto content = fields.next(der::kSequence);
  const auto certificates = fields.next(der::kContextZero);
  if (!version || !algorithms || !content || !certificates) return std::nullopt;
  CertificatesApart apart;
  der::Reader each(certificates->content);
  while (!each.at_end()) {
    const auto certificate = each.next(der::kSequence);
    if (!certificate) return std::nullopt;
    apart.certificates.push_back(certificate->whole);
  }
  const auto after =
      static_cast<std::size_t>(certificates->whole.data() + certificates->whole.size() - signed_data->content.data());
  std::string kept(version->whole);
  kept += algorithms->whole;
  kept += content->whole;
  kept += signed_data->content.substr(after);
  apart.rest = der_element(
      der::kSequence, std::string(type->whole) + der_element(der::kContextZero, der_element(der::kSequence, kept)));
  return apart;
}

struct CertificateStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// The SignedData as d2i_PKCS7 reads it, its certificates parsed apart when that can be done.
Pkcs7Ptr read_signed_data(std::string_view der) {
  auto apart = certificates_apart(der);
  const std::string_view parsed = apart ? std::string_view(apart->rest) : der;
  const auto* bytes = reinterpret_cast<const unsigned char*>(parsed.data());
  Pkcs7Ptr signature(d2i_PKCS7(nullptr, &bytes, static_cast<long>(parsed.size())));
  if (!apart || !signature || !PKCS7_type_is_signed(signature.get()) || signature->d.sign == nullptr) {
    return signature;
  }
  std::unique_ptr<STACK_OF(X509), CertificateStackFree> certificates(sk_X509_new_null());
  if (!certificates) return nullptr;
  for (const std::string_view certificate_der : apart->certificates) {
    X509Ptr certificate = parse_der_certificate(certificate_der);
    if (!certificate || sk_X509_push(certificates.get(), certificate.get()) == 0) return nullptr;
    (void)certificate.release();
  }
  sk_X509_pop_free(signature->d.sign->cert, X509_free);
  signature->d.sign->cert = certificates.release();
  return signature;
}

// A SignedData whose content has the given type and whose one signer's signature holds.
Outcome<ParsedSignedData> parse_signed_data(std::string_view der, std::string_view content_type,
                                            int content_asn1_type) {
  const auto malformed = std::unexpected(trust_result::kMalformedSignature);
  Pkcs7Ptr signature = read_signed_data(der);
  if (!signature || !PKCS7_type_is_signed(signature.get()) || signature->d.sign == nullptr ||
      signature->d.sign->contents == nullptr) {
    return malformed;
  }
  PKCS7* contents = signature->d.sign->contents;
  if (object_bytes(contents->type) != content_type || contents->d.other == nullptr ||
      contents->d.other->type != content_asn1_type) {
    return malformed;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signature.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
    return malformed;
  }
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (signer->auth_attr == nullptr || signer->issuer_and_serial == nullptr) {
    return malformed;
  }
  const std::string_view element = string_bytes(contents->d.other->value.asn1_string);
  return ParsedSignedData{std::move(signature), signer, element};
}

// A UTCTime or a GeneralizedTime.
std::optional<std::time_t> time_value(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    return std::nullopt;
  }
  return ::timegm(&parts);
}

struct TstInfoFree {
  void operator()(TS_TST_INFO* info) const { TS_TST_INFO_free(info); }
};

// An RFC 3161 token over the signer's signature value.
Outcome<TimeStamp> check_time_stamp(std::string_view token_der, const PKCS7_SIGNER_INFO* stamped) {
  const auto refused = std::unexpected(trust_result::kTimeStamp);
  auto token = parse_signed_data(token_der, oid::kTimeStampTokenInfo, V_ASN1_OCTET_STRING);
  if (!token) {
    return refused;
  }
  // An octet string's value is the encoded TSTInfo itself.
  const std::string_view info_der = token->content;
  auto authority = check_signer(token->signature->d.sign->cert, token->signer, info_der, oid::kTimeStampTokenInfo);
  if (!authority) {
    return refused;
  }
  const auto* info_bytes = reinterpret_cast<const unsigned char*>(info_der.data());
  std::unique_ptr<TS_TST_INFO, TstInfoFree> info(
      d2i_TS_TST_INFO(nullptr, &info_bytes, static_cast<long>(info_der.size())));
  if (!info) {
    return refused;
  }
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const EVP_MD* digest = algorithm_digest(TS_MSG_IMPRINT_get_algo(imprint));
  auto at = time_value(TS_TST_INFO_get_time(info.get()));
  if (digest == nullptr || !at) {
    return refused;
  }
  auto stamped_digest = digest_of(digest, string_bytes(stamped->enc_digest));
  if (!stamped_digest || *stamped_digest != string_bytes(TS_MSG_IMPRINT_get_msg(imprint))) {
    return refused;
  }
  STACK_OF(X509)* carried = token->signature->d.sign->cert;
  return TimeStamp{share_certificate(*authority), *at, std::move(token->signature), carried};
}

struct SignerInfoFree {
  void operator()(PKCS7_SIGNER_INFO* signer) const { PKCS7_SIGNER_INFO_free(signer); }
};

// A PKCS #9 counter-signature: a SignerInfo whose message digest covers the
// signer's signature value and whose signing time is the time stamp. Its
// certificate travels among the stamped SignedData's own certificates.
Outcome<TimeStamp> check_counter_signature(std::string_view der, const PKCS7_SIGNER_INFO* stamped,
                                           STACK_OF(X509) * certificates) {
  const auto refused = std::unexpected(trust_result::kTimeStamp);
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7_SIGNER_INFO, SignerInfoFree> counter(
      d2i_PKCS7_SIGNER_INFO(nullptr, &bytes, static_cast<long>(der.size())));
  if (!counter || counter->auth_attr == nullptr || counter->issuer_and_serial == nullptr) {
    return refused;
  }
  auto authority = check_signer(certificates, counter.get(), string_bytes(stamped->enc_digest), {});
  if (!authority) {
    return refused;
  }
  // Without its signing time a counter-signature vouches for no moment at all.
  const ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (signing_time == nullptr ||
      (signing_time->type != V_ASN1_UTCTIME && signing_time->type != V_ASN1_GENERALIZEDTIME)) {
    return refused;
  }
  auto at = time_value(signing_time->value.asn1_string);
  if (!at) {
    return refused;
  }
  return TimeStamp{share_certificate(*authority), *at, nullptr, certificates};
}

std::uint32_t chain_error_result(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return trust_result::kExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return trust_result::kUntrustedRoot;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return trust_result::kCertificateSignature;
    default: return trust_result::kChaining;
  }
}

bool allows_usage(X509* leaf, Usage usage) {
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0) {
    return true;
  }
  const std::uint32_t wanted = usage == Usage::code_signing ? XKU_CODE_SIGN : XKU_TIMESTAMP;
  return (X509_get_extended_key_usage(leaf) & wanted) != 0;
}

bool valid_at(X509* certificate, std::time_t at) {
  return X509_cmp_time(X509_get0_notBefore(certificate), &at) == -1 &&
         X509_cmp_time(X509_get0_notAfter(certificate), &at) == 1;
}

// A fault at `depth` of a chain, reported as OpenSSL's own chain steps report one: the
// check's callback says whether the verification goes on (OpenSSL's default, which check_chain
// keeps, never does).
bool fault_passes(X509_STORE_CTX* context, X509* certificate, int depth, int error) {
  X509_STORE_CTX_set_error_depth(context, depth);
  X509_STORE_CTX_set_current_cert(context, certificate);
  X509_STORE_CTX_set_error(context, error);
  return X509_STORE_CTX_get_verify_cb(context)(0, context) != 0;
}

// Whether the issuer's key usage lets it sign the subject.
int signing_allowed(X509* issuer, X509* subject) {
  // Every usage when the issuer has no key usage extension.
  const std::uint32_t usage = X509_get_key_usage(issuer);
  if ((X509_get_extension_flags(subject) & EXFLAG_PROXY) != 0) {
    return (usage & KU_DIGITAL_SIGNATURE) != 0 ? X509_V_OK : X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
  }
  return (usage & KU_KEY_CERT_SIGN) != 0 ? X509_V_OK : X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
}

bool certificate_signed_by(X509* subject, X509* issuer) {
  const auto verify = [subject, issuer] { return X509_verify(subject, X509_get0_pubkey(issuer)) > 0; };
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(subject, EVP_sha256(), digest.data(), &length) != 1) return verify();
  return signature_holds({"certificate", std::string_view(reinterpret_cast<const char*>(digest.data()), length)},
                         issuer, verify);
}

// The certificate's validity at the verification's time.
bool times_pass(X509_STORE_CTX* context, X509* certificate, int depth) {
  const X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
  const unsigned long flags = X509_VERIFY_PARAM_get_flags(parameters);
  std::time_t at = X509_VERIFY_PARAM_get_time(parameters);
  std::time_t* when = nullptr;
  if ((flags & X509_V_FLAG_USE_CHECK_TIME) != 0) {
    when = &at;
  } else if ((flags & X509_V_FLAG_NO_CHECK_TIME) != 0) {
    return true;
  }
  // A time that cannot be read compares as 0.
  const int from = X509_cmp_time(X509_get0_notBefore(certificate), when);
  if ((from == 0 && !fault_passes(context, certificate, depth, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD)) ||
      (from > 0 && !fault_passes(context, certificate, depth, X509_V_ERR_CERT_NOT_YET_VALID))) {
    return false;
  }
  const int until = X509_cmp_time(X509_get0_notAfter(certificate), when);
  return !((until == 0 && !fault_passes(context, certificate, depth, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD)) ||
           (until < 0 && !fault_passes(context, certificate, depth, X509_V_ERR_CERT_HAS_EXPIRED)));
}

// OpenSSL's last chain step, in its order and with its errors, but with each certificate's
// signature by its issuer's key checked once for the same pair (held_signatures.h): from the
// top of the built chain down, each certificate's issuer's key usage and signature over it
// (not the top's own unless asked, when it is self-issued), then its validity at the
// verification's time, the top's included. Bare trust anchors from DANE, which check_chain
// never uses, are not known here.
int verify_chain_signatures(X509_STORE_CTX* context) {
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  int depth = sk_X509_num(chain) - 1;
  if (depth < 0) {
    return 0;
  }
  const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(context));
  X509* issuer = sk_X509_value(chain, depth);
  X509* subject = issuer;
  X509_STORE_CTX_set_error_depth(context, depth);
  if (X509_self_signed(issuer, 0) != 1 && (flags & X509_V_FLAG_PARTIAL_CHAIN) == 0) {
    if (depth > 0) {
      subject = sk_X509_value(chain, --depth);
      X509_STORE_CTX_set_error_depth(context, depth);
    } else if (!fault_passes(context, issuer, 0, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)) {
      return 0;
    }
  }
  while (depth >= 0) {
    if (subject != issuer || (flags & X509_V_FLAG_CHECK_SS_SIGNATURE) != 0) {
      // A key that cannot sign the subject, or cannot be read, is the issuer's fault.
      const int issuer_depth = depth + (subject == issuer ? 0 : 1);
      const bool self_issued_end = subject == issuer && (X509_get_extension_flags(issuer) & EXFLAG_CA) == 0;
      const int allowed = self_issued_end ? X509_V_OK : signing_allowed(issuer, subject);
      if (allowed != X509_V_OK && !fault_passes(context, issuer, issuer_depth, allowed)) {
        return 0;
      }
      if (X509_get0_pubkey(issuer) == nullptr) {
        if (!fault_passes(context, issuer, issuer_depth, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)) return 0;
      } else if (!certificate_signed_by(subject, issuer) &&
                 !fault_passes(context, subject, depth, X509_V_ERR_CERT_SIGNATURE_FAILURE)) {
        return 0;
      }
    }
    if (!times_pass(context, subject, depth)) {
      return 0;
    }
    X509_STORE_CTX_set_current_cert(context, subject);
    X509_STORE_CTX_set_error_depth(context, depth);
    if (X509_STORE_CTX_get_verify_cb(context)(1, context) == 0) {
      return 0;
    }
    if (--depth >= 0) {
      issuer = subject;
      subject = sk_X509_value(chain, depth);
    }
  }
  return 1;
}

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

}  // namespace

const EVP_MD* accepted_digest(std::string_view algorithm) {
  if (algorithm == kSha1) {
    return EVP_sha1();
  }
  if (algorithm == kSha256) {
    return EVP_sha256();
  }
  if (algorithm == kSha384) {
    return EVP_sha384();
  }
  if (algorithm == kSha512) {
    return EVP_sha512();
  }
  return nullptr;
}

Outcome<CheckedSignature> check_signature(std::string_view der, std::string_view content_type) {
  auto parsed = parse_signed_data(der, content_type, V_ASN1_SEQUENCE);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  auto element = der::whole_element(parsed->content, der::kSequence);
  if (!element) {
    return std::unexpected(trust_result::kMalformedSignature);
  }
  auto signer = check_signer(parsed->signature->d.sign->cert, parsed->signer, element->content, content_type);
  if (!signer) {
    return std::unexpected(signer.error());
  }
  return CheckedSignature{std::move(parsed->signature), parsed->signer, *signer, parsed->content, {}, std::nullopt};
}

std::uint32_t check_time_stamps(CheckedSignature& checked) {
  STACK_OF(X509_ATTRIBUTE)* unsigned_attributes = checked.signer_info->unauth_attr;
  std::size_t counted = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(unsigned_attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(unsigned_attributes, i);
    const std::string_view type = object_bytes(X509_ATTRIBUTE_get0_object(attribute));
    const bool rfc3161 = type == oid::kRfc3161CounterSignature;
    if (!rfc3161 && type != oid::kCounterSignature) {
      continue;
    }
    // Both kinds are counter-signers alike: they share the bound, and the first
    // one's time is the time at which the signer is judged.
    for (int value = 0; value < X509_ATTRIBUTE_count(attribute); ++value) {
      if (++counted > kMaxCounterSignatures) {
        return trust_result::kMalformedSignature;
      }
      const ASN1_TYPE* stamp_value = X509_ATTRIBUTE_get0_type(attribute, value);
      if (stamp_value == nullptr || stamp_value->type != V_ASN1_SEQUENCE) {
        return trust_result::kTimeStamp;
      }
      const std::string_view encoded = string_bytes(stamp_value->value.sequence);
      auto stamp = rfc3161 ? check_time_stamp(encoded, checked.signer_info)
                           : check_counter_signature(encoded, checked.signer_info, checked.signature->d.sign->cert);
      if (!stamp) {
        return stamp.error();
      }
      // An authority that was not valid, or not one for time stamping, at the
      // time it names makes a false time stamp, which must not set the time the
      // signer is judged at.
      if (!valid_at(stamp->authority.get(), stamp->at) || !allows_usage(stamp->authority.get(), Usage::time_stamping)) {
        return trust_result::kTimeStamp;
      }
      if (!checked.stamped_at) {
        checked.stamped_at = stamp->at;
      }
      checked.time_stamps.push_back(std::move(*stamp));
    }
  }
  return trust_result::kSuccess;
}

std::uint32_t combined_revocation(std::uint32_t first, std::uint32_t second) {
  if (first == trust_result::kRevoked || second == trust_result::kRevoked) return trust_result::kRevoked;
  return first != trust_result::kSuccess ? first : second;
}

std::uint32_t check_time_stamp_chains(const CheckedSignature& checked, const TrustStore& store, std::time_t now) {
  std::uint32_t status = trust_result::kSuccess;
  for (const TimeStamp& stamp : checked.time_stamps) {
    std::uint32_t chain = check_chain(stamp.authority.get(), stamp.carried, store, stamp.at, now, Usage::time_stamping);
    // An issuer not valid at the stamp's time makes a false time stamp too; the
    // trust in the chain is the chain's own answer, as for the signer.
    if (chain == trust_result::kExpired || chain == trust_result::kWrongUsage) {
      chain = trust_result::kTimeStamp;
    }
    // A check that could not be made leaves the next chain to be judged, which may be revoked.
    status = combined_revocation(status, chain);
    if (status != trust_result::kSuccess && status != trust_result::kRevocationOffline) return status;
  }
  return status;
}

std::uint32_t check_chain(X509* leaf, const STACK_OF(X509) * carried, const TrustStore& store, std::time_t at,
                          std::time_t now, Usage usage) {
  std::unique_ptr<X509_STORE, StoreFree> roots(X509_STORE_new());
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
  if (!roots || !untrusted || !context) {
    return trust_result::kChaining;
  }
  for (const X509Ptr& root : store.roots) {
    X509_STORE_add_cert(roots.get(), root.get());
  }
  for (const X509Ptr& intermediate : store.intermediates) {
    sk_X509_push(untrusted.get(), intermediate.get());
  }
  for (int i = 0; i < sk_X509_num(carried); ++i) {
    sk_X509_push(untrusted.get(), sk_X509_value(carried, i));
  }
  if (X509_STORE_CTX_init(context.get(), roots.get(), leaf, untrusted.get()) != 1) {
    return trust_result::kChaining;
  }
  X509_STORE_CTX_set_verify(context.get(), verify_chain_signatures);
  X509_STORE_CTX_set_time(context.get(), 0, at);
  X509_STORE_CTX_set_depth(context.get(), kMaxChainDepth);
  if (X509_verify_cert(context.get()) != 1) {
    return chain_error_result(X509_STORE_CTX_get_error(context.get()));
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  const int length = sk_X509_num(chain);
  for (int i = 0; i < length; ++i) {
    for (const X509Ptr& distrusted : store.disallowed) {
      if (X509_cmp(sk_X509_value(chain, i), distrusted.get()) == 0) {
        return trust_result::kExplicitDistrust;
      }
    }
  }
  if (!allows_usage(leaf, usage)) {
    return trust_result::kWrongUsage;
  }
  // The root vouches for itself; every element below it needs its issuer's word.
  // A revocation anywhere outranks a check that could not be made anywhere, as in
  // the status Windows combines for a chain, so an unavailable check goes on up.
  // The signer counts revocations as of the time it is judged at, its time stamp's
  // when it has one: a key compromised after the stamp does not undo it. A time
  // stamp authority's stamp says when it was made only while its key is its own,
  // so any revocation of its chain known now counts.
  const std::time_t revoked_by = usage == Usage::code_signing ? at : now;
  std::uint32_t status = trust_result::kSuccess;
  for (int i = 0; i + 1 < length && status != trust_result::kRevoked; ++i) {
    status = combined_revocation(
        status, revocation_status(sk_X509_value(chain, i), sk_X509_value(chain, i + 1), store, now, revoked_by));
  }
  return status;
}

}  // namespace quillet::platform::trust
