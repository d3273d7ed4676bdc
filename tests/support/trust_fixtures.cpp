/*
 * Builds the cryptographic material of the trust tests: X.509 certificates and keys, revocation
 * lists, time stamps, signed PE images, catalogs and cabinets. Certificates come from
 * build_certificate, and the signing functions take a Signer, which is a certificate with its key
 * plus the issuers to embed beside it. PE images are signed by the external osslsigncode program,
 * while catalogs and cabinets are signed in-process by sign_content. Further functions take a
 * finished signature apart and put it back changed, for cases the signing tool is not asked to
 * produce. Time stamps come by default from TestPki::shared(), a hierarchy generated once per
 * process. Checked failures are thrown as std::runtime_error by require.
 */
#include "support/trust_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/temp_folder.h"

namespace quillet::test {
namespace {

using namespace std::string_view_literals;

// Serves twice: as the attribute type of a catalog member in make_catalog_list, and as the content
// type when resign_cabinet signs again.
constexpr std::string_view kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// The content type under which make_catalog signs the list that make_catalog_list encodes.
constexpr std::string_view kCertificateTrustListOid = "1.3.6.1.4.1.311.10.1";
constexpr std::string_view kCatalogListOid = "1.3.6.1.4.1.311.12.1.1";
constexpr std::string_view kCatalogMemberListOid = "1.3.6.1.4.1.311.12.1.2";
constexpr std::string_view kRfc3161CounterSignatureOid = "1.3.6.1.4.1.311.3.3.1";
// time_stamp_token sets this as the default policy; its requests name no policy, so the tokens
// carry this one.
constexpr std::string_view kTimeStampPolicyOid = "1.3.6.1.4.1.55555.1";

// Turns a failed library call into an exception, so a broken fixture stops the test at its cause
// and does not hand on a half-built object.
void require(bool condition, const char* what) {
  if (!condition) {
    throw std::runtime_error(std::string("trust fixture: ") + what);
  }
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The pointer from BIO_get_mem_data belongs to the BIO and is not null-terminated, so the bytes
// are copied by length while the BIO is still alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The writer is one of OpenSSL's i2d functions. Given a null output pointer, such a function
// allocates the buffer itself, which is why the bytes are copied out and the buffer goes back
// through OPENSSL_free. A zero or negative length means the encoding failed.
template <class Object, class Writer>
std::string to_der(Object* object, Writer writer) {
  unsigned char* out = nullptr;
  const int length = writer(object, &out);
  require(length > 0, "encode");
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return der;
}

// Makes a 2048-bit RSA key or, by default for requests that leave rsa false, a P-256 key. The
// shared pointer carries EVP_PKEY_free, so the key lives as long as its last holder.
std::shared_ptr<EVP_PKEY> make_key(bool rsa) {
  constexpr unsigned int kRsaBits = 2048;
  EVP_PKEY* key = rsa ? EVP_RSA_gen(kRsaBits) : EVP_EC_gen("P-256");
  require(key != nullptr, "key");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Revocation lists and signatures identify a certificate by issuer and serial number, so two
// certificates of one issuer must not share one. The counter is atomic for tests on several
// threads; the first value handed out is 1001.
long next_serial() {
  static std::atomic<long> serial{1000};
  return ++serial;
}

// The context gives the text parser both certificates: "hash" is computed from the subject's
// public key, and "keyid" is read from the issuer's subject key identifier. Both must therefore be
// in place before the extension that needs them is added. X509_add_ext stores a copy, so the
// extension is freed here.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Makes a fresh key and a certificate for it. A null issuer means self-signed: the certificate
// then supplies its own issuer name and is signed with its own key. The validity bounds are
// seconds relative to now, so a negative not_after yields an expired certificate.
TestCertificate build_certificate(const CertificateRequest& request, const TestCertificate* issuer) {
  auto key = make_key(request.rsa);
  std::shared_ptr<X509> certificate(X509_new(), X509_free);
  // The encoded version counts from zero, so 2 means X.509 v3, which is the version that allows
  // the extensions below.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), next_serial());
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), request.not_before);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), request.not_after);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
  if (!request.organization.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(request.organization.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0);
  // From here on the self-signed and issued cases share one path; only the authority key
  // identifier is still conditional.
  X509* signer_certificate = issuer != nullptr ? issuer->x509() : certificate.get();
  EVP_PKEY* signer_key = issuer != nullptr ? issuer->key() : key.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer_certificate));
  // The key must be set before the subject key identifier below, which is a hash of it.
  X509_set_pubkey(certificate.get(), key.get());
  add_extension(certificate.get(), signer_certificate, NID_basic_constraints,
                request.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(certificate.get(), signer_certificate, NID_key_usage,
                request.authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(certificate.get(), signer_certificate, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) {
    add_extension(certificate.get(), signer_certificate, NID_authority_key_identifier, "keyid:always");
  }
  // A time stamp authority's usage must be critical (RFC 3161).
  std::string usages =
      std::find(request.usages.begin(), request.usages.end(), NID_time_stamp) != request.usages.end() ? "critical" : "";
  // Builds OpenSSL's textual form. A list holding only NID_time_stamp gives
  // "critical,timeStamping", because the string already starts non-empty; one holding only
  // NID_code_sign gives "codeSigning" with no leading comma. An empty list leaves the string empty
  // and the extension is left out.
  for (int usage : request.usages) {
    usages += usages.empty() ? "" : ",";
    usages += OBJ_nid2sn(usage);
  }
  if (!usages.empty()) {
    add_extension(certificate.get(), signer_certificate, NID_ext_key_usage, usages.c_str());
  }
  // Two addresses a and b become "URI:a,URI:b", which is one distribution point for each. The
  // parser splits at commas, so an address must not contain one.
  std::string points;
  for (const std::string& url : request.revocation_urls) {
    points += (points.empty() ? "URI:" : ",URI:") + url;
  }
  if (!points.empty()) {
    add_extension(certificate.get(), signer_certificate, NID_crl_distribution_points, points.c_str());
  }
  // Signing comes last because the signature covers the name, key, dates and extensions set above.
  require(X509_sign(certificate.get(), signer_key, EVP_sha256()) > 0, "sign certificate");
  return TestCertificate(certificate, key);
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
}

// Runs osslsigncode, its chatter discarded; throws when it fails.
void run_osslsigncode(const std::vector<std::string>& arguments) {
  // The argument vector is complete before the fork, so the child has nothing to allocate. execvp
  // wants pointers to mutable characters, hence the copies; they must not be resized once their
  // addresses are in argv.
  std::vector<char*> argv;
  std::string program = "osslsigncode";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  require(child >= 0, "fork");
  // The child only redirects its output and replaces itself. If the program cannot be started,
  // _exit leaves with 127 without running the parent's exit handlers or flushing its inherited
  // buffers, and the parent's status check below turns that into an exception.
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code, so WIFEXITED is tested before the code is read.
  require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "osslsigncode");
}

// The signer's own certificate comes first, followed by its issuers in chain order, nearest first
// as TestPki::publisher lists them.
std::string chain_pem(const Signer& signer) {
  std::string pem = signer.certificate.pem();
  for (const TestCertificate& issuer : signer.chain) {
    pem += issuer.pem();
  }
  return pem;
}

// Copies with memcpy because the fields of an image need not be aligned. The value is taken in the
// host's byte order, which matches the little-endian PE and cabinet fields on a little-endian
// host. Neither this nor the put functions check bounds: the caller must know that the field lies
// inside the buffer.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) { std::memcpy(bytes.data() + at, &value, 2); }

// The offset of the certificate-table directory entry of a PE32+ image.
std::size_t security_entry_offset(std::string_view image) {
  // The word at 0x3C gives the offset of the PE signature; 4 signature bytes and the 20-byte file
  // header follow. In PE32+ the directories begin 112 bytes into the optional header, 8 bytes
  // each, and this is entry 4. For an image of make_test_pe: 0x40 + 24 = 88, then 88 + 112 + 32 =
  // 232.
  const std::size_t optional = u32_at(image, 0x3C) + 24;
  return optional + 112 + 4 * 8;
}

// DER framing through OpenSSL's own encoder.
std::string der_wrap(int tag, std::string_view content, bool constructed = true, int tag_class = V_ASN1_UNIVERSAL) {
  // ASN1_object_size counts header and content together and picks the length form: 3 content bytes
  // give 5 in all, while 200 need a two-byte length and give 203. ASN1_put_object then writes the
  // header and moves the cursor to where the content belongs.
  const int total = ASN1_object_size(constructed ? 1 : 0, static_cast<int>(content.size()), tag);
  std::string out(static_cast<std::size_t>(total), '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  ASN1_put_object(&cursor, constructed ? 1 : 0, static_cast<int>(content.size()), tag, tag_class);
  std::memcpy(cursor, content.data(), content.size());
  return out;
}

std::string der_object(std::string_view dotted) {
  // The flag 1 accepts only dotted numbers, so a string that happens to match one of OpenSSL's
  // object names is not looked up as a name.
  ASN1_OBJECT* object = OBJ_txt2obj(std::string(dotted).c_str(), 1);
  require(object != nullptr, "object");
  std::string der = to_der(object, [](ASN1_OBJECT* o, unsigned char** out) { return i2d_ASN1_OBJECT(o, out); });
  ASN1_OBJECT_free(object);
  return der;
}

std::string der_octets(std::string_view bytes) { return der_wrap(V_ASN1_OCTET_STRING, bytes, false); }

// Puts a zero byte after each character, so "A1" becomes 41 00 31 00. This is correct UTF-16 only
// for ASCII input.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string sha256_bytes(std::string_view bytes) {
  std::array<unsigned char, 32> value{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), value.data(), &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(value.data()), length);
}

// Iterating as unsigned char keeps bytes from 0x80 up positive, so the shift gives an index from 0
// to 15. The byte 0xAF becomes "AF".
std::string upper_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The SpcIndirectDataContent that a catalog lists for a flat file.
std::string member_indirect_data(std::string_view digest) {
  // The result is a sequence of two: a type with no value after it, then the digest algorithm with
  // the digest. The algorithm is fixed to SHA-256, so the digest should be 32 raw bytes, as
  // catalog_entry_for supplies, and not hex text.
  const std::string algorithm =
      der_wrap(V_ASN1_SEQUENCE, der_object("2.16.840.1.101.3.4.2.1") + der_wrap(V_ASN1_NULL, "", false));
  return der_wrap(V_ASN1_SEQUENCE, der_wrap(V_ASN1_SEQUENCE, der_object(kCabinetDataOid)) +
                                       der_wrap(V_ASN1_SEQUENCE, algorithm + der_octets(digest)));
}

struct Pkcs7Free {
  void operator()(PKCS7* signature) const { PKCS7_free(signature); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// d2i_PKCS7 reads one element and ignores what follows it. That lets callers pass a range that
// runs on past the signature, such as padding in a certificate table or the rest of a cabinet.
Pkcs7Ptr parse_pkcs7(std::string_view der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs7Ptr signature(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  require(signature != nullptr, "parse signature");
  return signature;
}

// The whole elements inside a constructed DER element.
std::vector<std::string_view> der_children(std::string_view element) {
  // Returns the sizes of the header and of the content. ASN1_get_object sets bit 0x80 on a
  // malformed header and also when the stated length exceeds the bytes left, so the slices below
  // stay within the input.
  auto header = [](std::string_view bytes) {
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* cursor = start;
    long length = 0;
    int tag = 0;
    int tag_class = 0;
    require((ASN1_get_object(&cursor, &length, &tag, &tag_class, static_cast<long>(bytes.size())) & 0x80) == 0,
            "der element");
    return std::pair{static_cast<std::size_t>(cursor - start), static_cast<std::size_t>(length)};
  };
  // For 30 06 02 01 05 02 01 07 the outer header is 2 bytes and the content 6, giving the children
  // 02 01 05 and 02 01 07, headers included. An element with no content gives an empty list. The
  // views point into the caller's buffer, which must outlive them. Lengths must be definite, as
  // DER demands.
  const auto [outer, outer_length] = header(element);
  std::string_view content = element.substr(outer, outer_length);
  std::vector<std::string_view> children;
  while (!content.empty()) {
    const auto [inner, length] = header(content);
    children.push_back(content.substr(0, inner + length));
    content.remove_prefix(inner + length);
  }
  return children;
}

std::string pkcs7_der(PKCS7* signature) {
  return to_der(signature, [](PKCS7* p, unsigned char** out) { return i2d_PKCS7(p, out); });
}

// OpenSSL calls this for the token's time in place of the system clock, which is how a test dates
// a stamp in the past or future. The data pointer must stay valid until the response is made;
// returning 1 reports success.
int time_stamp_clock(TS_RESP_CTX*, void* data, long* seconds, long* microseconds) {
  *seconds = static_cast<long>(*static_cast<std::time_t*>(data));
  *microseconds = 0;
  return 1;
}

// An RFC 3161 token of the test time stamp authority over the signer's signature value.
std::string time_stamp_token(const PKCS7_SIGNER_INFO* signer, std::time_t at) {
  // Plays both sides of the protocol in memory. The context holds the authority's certificate, key
  // and clock, the request holds the SHA-256 digest of the signature value, and
  // TS_RESP_create_response answers it without a network.
  const TestPki& pki = TestPki::shared();
  TS_RESP_CTX* context = TS_RESP_CTX_new();
  ASN1_OBJECT* policy = OBJ_txt2obj(std::string(kTimeStampPolicyOid).c_str(), 1);
  STACK_OF(X509)* certificates = sk_X509_new_null();
  sk_X509_push(certificates, pki.root.x509());
  TS_RESP_CTX_set_signer_cert(context, pki.time_stamper.x509());
  TS_RESP_CTX_set_signer_key(context, pki.time_stamper.key());
  TS_RESP_CTX_set_certs(context, certificates);
  TS_RESP_CTX_set_def_policy(context, policy);
  // The authority accepts only digests registered here, so this must agree with the algorithm put
  // in the imprint below.
  TS_RESP_CTX_add_md(context, EVP_sha256());
  TS_RESP_CTX_set_time_cb(context, time_stamp_clock, &at);

  TS_REQ* request = TS_REQ_new();
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  X509_ALGOR_set_md(algorithm, EVP_sha256());
  TS_MSG_IMPRINT_set_algo(imprint, algorithm);
  // What is stamped is the signature value itself, not the signed content. The signer must
  // therefore already have signed, or there is no value to cover.
  const std::string digest =
      sha256_bytes(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signer->enc_digest)),
                                    static_cast<std::size_t>(ASN1_STRING_length(signer->enc_digest))));
  TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                         static_cast<int>(digest.size()));
  TS_REQ_set_version(request, 1);
  TS_REQ_set_msg_imprint(request, imprint);
  // Asks for certificates in the answer. The token then embeds the authority's certificate and the
  // root from the stack above, so a verifier can build the chain from the token alone.
  TS_REQ_set_cert_req(request, 1);
  BioPtr request_bio(BIO_new(BIO_s_mem()));
  i2d_TS_REQ_bio(request_bio.get(), request);
  TS_RESP* response = TS_RESP_create_response(context, request_bio.get());
  // Status 0 means granted. A refusal still returns a response object, so a null check alone would
  // miss it.
  require(response != nullptr && ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response))) == 0,
          "time stamp");
  // The token belongs to the response, so it has to be encoded before the response is freed.
  std::string token = pkcs7_der(TS_RESP_get_token(response));
  TS_RESP_free(response);
  TS_REQ_free(request);
  TS_MSG_IMPRINT_free(imprint);
  X509_ALGOR_free(algorithm);
  ASN1_OBJECT_free(policy);
  // Frees only the stack and not its elements: the root certificate still belongs to the shared
  // hierarchy.
  sk_X509_free(certificates);
  TS_RESP_CTX_free(context);
  return token;
}

// Attaches the token as an unsigned attribute. It can be added after signing because the signature
// covers only the signed attributes.
void add_time_stamp(PKCS7_SIGNER_INFO* signer, std::time_t at) {
  const std::string token = time_stamp_token(signer, at);
  ASN1_OBJECT* type = OBJ_txt2obj(std::string(kRfc3161CounterSignatureOid).c_str(), 1);
  // For a sequence, OpenSSL stores the whole encoding with its header, so the token goes in
  // unchanged. The attribute keeps its own copies of the type and the data.
  X509_ATTRIBUTE* attribute =
      X509_ATTRIBUTE_create_by_OBJ(nullptr, type, V_ASN1_SEQUENCE, token.data(), static_cast<int>(token.size()));
  require(attribute != nullptr, "time stamp attribute");
  // The list is absent until the first unsigned attribute. The push below hands the attribute over
  // to the signer, so it is not freed here.
  if (signer->unauth_attr == nullptr) {
    signer->unauth_attr = sk_X509_ATTRIBUTE_new_null();
  }
  sk_X509_ATTRIBUTE_push(signer->unauth_attr, attribute);
  ASN1_OBJECT_free(type);
}

}  // namespace

std::string TestCertificate::pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), x509());
  return bio_text(bio.get());
}

// No cipher and no passphrase are given, so the key is written unencrypted and osslsigncode can
// read it without a prompt.
std::string TestCertificate::key_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key(), nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

std::string TestCertificate::der() const {
  return to_der(x509(), [](X509* x, unsigned char** out) { return i2d_X509(x, out); });
}

// SHA-1 over the certificate's DER encoding as 40 upper-case hex digits.
std::string TestCertificate::thumbprint() const {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(x509(), EVP_sha1(), value, &length);
  return upper_hex(std::string_view(reinterpret_cast<const char*>(value), length));
}

// Valid from a year ago to about ten years ahead, so signatures and time stamps dated within the
// past year still fall inside the root's lifetime.
TestCertificate make_root(const std::string& common_name) {
  return build_certificate({common_name, "Quillet Test", true, {}, -365 * kDaySeconds, 3650 * kDaySeconds}, nullptr);
}

TestCertificate issue_certificate(const TestCertificate& issuer, const CertificateRequest& request) {
  return build_certificate(request, &issuer);
}

namespace {

struct IssuingPointFree {
  void operator()(ISSUING_DIST_POINT* point) const { ISSUING_DIST_POINT_free(point); }
};

// Adds the critical extension that limits what a revocation list covers. Flags left at 0 are
// omitted from the encoding, since false is their default; 0xFF is how DER writes true.
void add_issuing_point(X509_CRL* list, const IssuingPoint& wanted) {
  const std::unique_ptr<ISSUING_DIST_POINT, IssuingPointFree> point(ISSUING_DIST_POINT_new());
  require(point != nullptr, "issuing distribution point");
  constexpr int kTrue = 0xFF;
  if (wanted.url) {
    point->distpoint = DIST_POINT_NAME_new();
    // Type 0 selects the full-name form of the union, which must match the fullname member filled
    // in below.
    point->distpoint->type = 0;
    point->distpoint->name.fullname = GENERAL_NAMES_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
    require(ASN1_STRING_set(uri, wanted.url->data(), static_cast<int>(wanted.url->size())) == 1, "point address");
    // Ownership moves inward step by step: the name takes the string, the list takes the name, and
    // the point frees the whole tree.
    GENERAL_NAME_set0_value(name, GEN_URI, uri);
    sk_GENERAL_NAME_push(point->distpoint->name.fullname, name);
  }
  point->onlyuser = wanted.only_user_certificates ? kTrue : 0;
  point->onlyCA = wanted.only_authority_certificates ? kTrue : 0;
  point->onlyattr = wanted.only_attribute_certificates ? kTrue : 0;
  point->indirectCRL = wanted.indirect ? kTrue : 0;
  if (wanted.only_some_reasons) {
    point->onlysomereasons = ASN1_BIT_STRING_new();
    constexpr int kKeyCompromiseBit = 1;
    ASN1_BIT_STRING_set_bit(point->onlysomereasons, kKeyCompromiseBit, 1);
  }
  // Stores an encoded copy, so the point can be released on return. The default mode refuses a
  // second extension of the same kind.
  require(X509_CRL_add1_ext_i2d(list, NID_issuing_distribution_point, point.get(), 1, X509V3_ADD_DEFAULT) == 1,
          "add issuing distribution point");
}

// Encodes and signs one list. Only serial numbers are recorded, so each revoked certificate should
// come from this issuer; otherwise the entry would name whatever certificate of this issuer has
// that number.
std::string build_revocation_list(const TestCertificate& issuer, const std::vector<RevokedEntry>& revoked,
                                  long next_update, bool delta, const std::optional<IssuingPoint>& point) {
  X509_CRL* list = X509_CRL_new();
  // Versions count from zero here as well: 1 means v2, which the extensions below require.
  X509_CRL_set_version(list, 1);
  X509_CRL_set_issuer_name(list, X509_get_subject_name(issuer.x509()));
  // The list counts as issued a day ago. next_update is in seconds from now, so a negative value
  // gives a list that is already out of date.
  ASN1_TIME* last = X509_gmtime_adj(nullptr, -kDaySeconds);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, next_update);
  X509_CRL_set1_lastUpdate(list, last);
  X509_CRL_set1_nextUpdate(list, next);
  for (const RevokedEntry& revoked_entry : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(revoked_entry.certificate->x509()));
    ASN1_TIME* at = ASN1_TIME_set(nullptr, revoked_entry.at);
    X509_REVOKED_set_revocationDate(entry, at);
    ASN1_TIME_free(at);
    // The list takes the entry over, while the serial number and the date above were copied into
    // it. That is why the date is freed and the entry is not.
    X509_CRL_add0_revoked(list, entry);
  }
  X509_CRL_sort(list);
  // The critical delta indicator marks the list as holding only changes against base list number
  // 1, so it cannot pass for a complete list.
  if (delta) {
    ASN1_INTEGER* base = ASN1_INTEGER_new();
    ASN1_INTEGER_set(base, 1);
    require(X509_CRL_add1_ext_i2d(list, NID_delta_crl, base, 1, X509V3_ADD_DEFAULT) == 1, "delta indicator");
    ASN1_INTEGER_free(base);
  }
  if (point) add_issuing_point(list, *point);
  // Entries and extensions must all be in place by now, because the signature covers them.
  require(X509_CRL_sign(list, issuer.key(), EVP_sha256()) > 0, "sign revocation list");
  std::string der = to_der(list, [](X509_CRL* l, unsigned char** out) { return i2d_X509_CRL(l, out); });
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  X509_CRL_free(list);
  return der;
}

}  // namespace

std::string make_revocation_list(const TestCertificate& issuer, const std::vector<const TestCertificate*>& revoked,
                                 long next_update, bool delta) {
  std::vector<RevokedEntry> entries;
  // Each certificate counts as revoked one day before now; tests that need another moment use
  // make_scoped_revocation_list.
  for (const TestCertificate* certificate : revoked) entries.push_back({certificate, std::time(nullptr) - kDaySeconds});
  return build_revocation_list(issuer, entries, next_update, delta, std::nullopt);
}

std::string make_scoped_revocation_list(const TestCertificate& issuer, const std::vector<RevokedEntry>& revoked,
                                        const std::optional<IssuingPoint>& point, long next_update) {
  return build_revocation_list(issuer, revoked, next_update, false, point);
}

const TestPki& TestPki::shared() {
  // A function-local static is initialized once, even with several threads, so the keys are
  // generated a single time and signatures made by different tests chain to the same root.
  static const TestPki pki = [] {
    TestPki made;
    made.root = make_root("Quillet Test Root");
    made.intermediate = issue_certificate(made.root, {"Quillet Test Code Signing CA", "Quillet Test", true, {}});
    made.time_stamper =
        issue_certificate(made.root, {"Quillet Test Time Stamping", "Quillet Test", false, {NID_time_stamp}});
    made.untrusted_root = make_root("Unknown Root");
    return made;
  }();
  return pki;
}

// Issues a new certificate under the intermediate on each call. An empty usage list is filled with
// code signing; a test that wants a certificate with the wrong usage must name that usage.
Signer TestPki::publisher(const CertificateRequest& request) const {
  CertificateRequest used = request;
  if (used.usages.empty()) {
    used.usages = {NID_code_sign};
  }
  return Signer{issue_certificate(intermediate, used), {intermediate, root}};
}

// Makes a hierarchy whose certificates say where their revocation lists are found. Each list is
// published by the issuer, so the intermediate and the time stamper carry the root's address and
// publishers carry the intermediate's. The root has no issuer above it and carries none. Unlike
// TestPki::shared, each call generates new keys.
DistributingPki DistributingPki::make(const std::string& root_list_url, const std::string& intermediate_list_url) {
  DistributingPki made{{}, root_list_url, intermediate_list_url};
  TestPki& pki = made.pki;
  pki.root = make_root("Quillet Distributing Root");
  pki.intermediate = issue_certificate(pki.root, {"Quillet Distributing Code Signing CA",
                                                  "Quillet Test",
                                                  true,
                                                  {},
                                                  -30 * kDaySeconds,
                                                  365 * kDaySeconds,
                                                  false,
                                                  {root_list_url}});
  pki.time_stamper = issue_certificate(pki.root, {"Quillet Distributing Time Stamping",
                                                  "Quillet Test",
                                                  false,
                                                  {NID_time_stamp},
                                                  -30 * kDaySeconds,
                                                  365 * kDaySeconds,
                                                  false,
                                                  {root_list_url}});
  pki.untrusted_root = make_root("Unknown Distributing Root");
  return made;
}

Signer DistributingPki::publisher(const std::string& common_name) const {
  // The empty usage list becomes code signing in TestPki::publisher.
  return pki.publisher(
      {common_name, common_name, false, {}, -30 * kDaySeconds, 365 * kDaySeconds, false, {intermediate_list_url}});
}

// Properly signed and marked for code signing, but its chain ends in a root that
// install_trust_store does not write, so only the missing trust anchor sets it apart.
Signer TestPki::untrusted_publisher(const std::string& common_name) const {
  return Signer{issue_certificate(untrusted_root, {common_name, common_name, false, {NID_code_sign}}),
                {untrusted_root}};
}

// Replaces the store below machine_root with the root, the intermediate and, if asked, one
// revocation list for each of the two issuers. Both lists are written even when nothing is
// revoked, which differs from having no list at all.
void install_trust_store(const std::filesystem::path& machine_root, const TestPki& pki,
                         const std::vector<const TestCertificate*>& revoked, bool with_revocation_lists) {
  const std::filesystem::path store = machine_root / "trust-store";
  // Deletes what an earlier call left, so revocation lists from a previous setup cannot linger
  // when the new one has none.
  std::filesystem::remove_all(store);
  write_bytes(store / "roots" / "root.cer", pki.root.der());
  // Written as PEM while the root is DER, so a reader of this store meets both encodings under the
  // same extension.
  write_bytes(store / "intermediates" / "code-signing.cer", pki.intermediate.pem());
  std::filesystem::create_directories(store / "crls");
  if (!with_revocation_lists) {
    return;
  }
  std::vector<const TestCertificate*> under_root;
  std::vector<const TestCertificate*> under_intermediate;
  for (const TestCertificate* certificate : revoked) {
    // A list can only speak for its own issuer, so the certificates are sorted by who issued them.
    // What the root did not issue is taken to come from the intermediate.
    const bool from_root = X509_check_issued(pki.root.x509(), certificate->x509()) == X509_V_OK;
    (from_root ? under_root : under_intermediate).push_back(certificate);
  }
  write_bytes(store / "crls" / "root.crl", make_revocation_list(pki.root, under_root));
  write_bytes(store / "crls" / "code-signing.crl", make_revocation_list(pki.intermediate, under_intermediate));
}

// Lays out a minimal x64 PE32+ image by hand: headers in the first 0x200 bytes, then one section
// holding a return instruction and the payload. Different payloads give different files to sign.
// The certificate-table entry stays zero, so the image counts as unsigned.
std::string make_test_pe(std::string_view payload) {
  constexpr std::size_t kHeaders = 0x200;
  constexpr std::size_t kAlignment = 0x200;
  // Rounds the payload up to 0x200 and adds one more block, which leaves room for the instruction
  // in front of it. A payload of 10 bytes gives 0x400, and one of exactly 0x200 also gives 0x400
  // where 0x201 are needed.
  const std::size_t raw_size = (payload.size() + kAlignment - 1) / kAlignment * kAlignment + kAlignment;
  std::string image(kHeaders + raw_size, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  put_u32(image, 0x3C, 0x40);
  std::memcpy(image.data() + 0x40, "PE\0\0", 4);
  const std::size_t coff = 0x44;
  put_u16(image, coff, 0x8664);
  put_u16(image, coff + 2, 1);
  // The optional header's size: 112 fixed bytes plus 16 directories of 8. The section table starts
  // right after it, so this must agree with the count of 16 and the offset used for the section
  // below.
  put_u16(image, coff + 16, 240);
  put_u16(image, coff + 18, 0x22);
  const std::size_t optional = coff + 20;
  put_u16(image, optional, 0x20B);
  put_u32(image, optional + 4, static_cast<std::uint32_t>(raw_size));
  // The entry point equals the section's virtual address set below, so execution would begin at
  // file offset 0x200, where the return instruction is written.
  put_u32(image, optional + 16, 0x1000);
  put_u32(image, optional + 20, 0x1000);
  put_u32(image, optional + 24, 0x40000000);
  put_u32(image, optional + 32, 0x1000);
  put_u32(image, optional + 36, static_cast<std::uint32_t>(kAlignment));
  put_u16(image, optional + 40, 6);
  put_u16(image, optional + 48, 6);
  // The size in memory: one page for the headers plus the section rounded up to whole pages. A raw
  // size of 0x400 gives 0x2000.
  put_u32(image, optional + 56, static_cast<std::uint32_t>(0x1000 + (raw_size + 0xFFF) / 0x1000 * 0x1000));
  put_u32(image, optional + 60, static_cast<std::uint32_t>(kHeaders));
  put_u16(image, optional + 68, 3);
  put_u32(image, optional + 108, 16);
  const std::size_t section = optional + 240;
  std::memcpy(image.data() + section, ".text", 5);
  put_u32(image, section + 8, static_cast<std::uint32_t>(raw_size));
  put_u32(image, section + 12, 0x1000);
  put_u32(image, section + 16, static_cast<std::uint32_t>(raw_size));
  put_u32(image, section + 20, static_cast<std::uint32_t>(kHeaders));
  put_u32(image, section + 36, 0x60000020);
  image[kHeaders] = '\xC3';
  std::memcpy(image.data() + kHeaders + 1, payload.data(), payload.size());
  return image;
}

// Signs through files, because osslsigncode works on paths. The temporary folder, with the private
// keys in it, lives until the function returns, and the result is read into memory before that.
std::string sign_pe(std::string_view image, const Signer& signer, const SigningOptions& options) {
  TempFolder folder;
  const std::filesystem::path in = folder.path() / "in.exe";
  const std::filesystem::path out = folder.path() / "out.exe";
  write_file(in, image);
  write_file(folder.path() / "certs.pem", chain_pem(signer));
  write_file(folder.path() / "key.pem", signer.certificate.key_pem());
  std::vector<std::string> arguments{
      "sign", "-certs",      (folder.path() / "certs.pem").string(), "-key", (folder.path() / "key.pem").string(),
      "-h",   options.digest};
  // osslsigncode makes the stamp itself from the given certificate, key and time in seconds since
  // the epoch, so no time stamp server is contacted. Without a stamper in the options, the shared
  // hierarchy's is used.
  if (options.time_stamp) {
    const TestPki& pki = TestPki::shared();
    const Signer stamper = options.time_stamper.value_or(Signer{pki.time_stamper, {pki.root}});
    write_file(folder.path() / "tsa.pem", chain_pem(stamper));
    write_file(folder.path() / "tsa-key.pem", stamper.certificate.key_pem());
    arguments.insert(arguments.end(),
                     {"-TSA-certs", (folder.path() / "tsa.pem").string(), "-TSA-key",
                      (folder.path() / "tsa-key.pem").string(), "-TSA-time", std::to_string(*options.time_stamp)});
  }
  arguments.insert(arguments.end(), {"-in", in.string(), "-out", out.string()});
  run_osslsigncode(arguments);
  return read_file(out);
}

// Returns the first signature of a signed image; an unsigned one has no table to point at. The
// directory entry holds a file offset. The table entry there starts with an 8-byte header, and its
// length field counts that header, so a length of 1508 yields 1500 bytes.
std::string pe_signature(std::string_view image) {
  const std::size_t entry = security_entry_offset(image);
  const std::uint32_t offset = u32_at(image, entry);
  const std::uint32_t length = u32_at(image, offset);
  return std::string(image.substr(offset + 8, length - 8));
}

// Cuts the image at the old table and appends a new one, so the table must be the last thing in
// the file. Its offset stays the same, and of the directory entry only the size changes.
std::string replace_pe_signature(std::string_view image, std::string_view signature) {
  const std::size_t entry = security_entry_offset(image);
  const std::uint32_t offset = u32_at(image, entry);
  std::string replaced(image.substr(0, offset));
  const std::size_t length = 8 + signature.size();
  // Table entries are aligned to 8 bytes. A signature of 13 bytes has length 21 and is padded to
  // 24; the entry's own length stays 21, so pe_signature gives back exactly the 13 bytes, while
  // the directory records 24.
  const std::size_t padded = (length + 7) / 8 * 8;
  std::string table(padded, '\0');
  put_u32(table, 0, static_cast<std::uint32_t>(length));
  put_u16(table, 4, 0x0200);
  put_u16(table, 6, 0x0002);
  std::memcpy(table.data() + 8, signature.data(), signature.size());
  replaced += table;
  put_u32(replaced, entry + 4, static_cast<std::uint32_t>(padded));
  return replaced;
}

// Gives the time stamp attribute of the first signer the same token twice. The signature stays
// valid, since unsigned attributes are not covered by it. Without such an attribute, the signature
// comes back with none added.
std::string with_repeated_time_stamp(std::string_view signature) {
  Pkcs7Ptr parsed = parse_pkcs7(signature);
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(parsed.get()), 0);
  ASN1_OBJECT* type = OBJ_txt2obj(std::string(kRfc3161CounterSignatureOid).c_str(), 1);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), type) == 0) {
      const ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(attribute, 0);
      // Despite its name, this call appends a value to the attribute's set and does not replace
      // the existing one.
      X509_ATTRIBUTE_set1_data(attribute, V_ASN1_SEQUENCE, ASN1_STRING_get0_data(token->value.sequence),
                               ASN1_STRING_length(token->value.sequence));
    }
  }
  ASN1_OBJECT_free(type);
  return pkcs7_der(parsed.get());
}

// Adds the older PKCS #9 form of time stamp: a complete signer record over the first signer's
// signature value, stored as an unsigned attribute. The options can change the counter-signer,
// leave out the signing time or cover other bytes.
std::string with_legacy_counter_signature(std::string_view signature, const LegacyCounterSignature& counter) {
  const TestPki& pki = TestPki::shared();
  const Signer stamper = counter.signer.value_or(Signer{pki.time_stamper, {pki.root}});
  Pkcs7Ptr parsed = parse_pkcs7(signature);
  PKCS7_SIGNER_INFO* stamped = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(parsed.get()), 0);
  require(stamped != nullptr, "stamped signer");

  PKCS7_SIGNER_INFO* info = PKCS7_SIGNER_INFO_new();
  require(PKCS7_SIGNER_INFO_set(info, stamper.certificate.x509(), stamper.certificate.key(), EVP_sha256()) == 1,
          "counter-signer");
  // The attribute takes ownership of its value. An object from OBJ_nid2obj is a static table entry
  // that freeing leaves alone, so no duplicate is needed.
  PKCS7_add_signed_attribute(info, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  if (counter.signing_time) {
    ASN1_TIME* at = ASN1_TIME_set(nullptr, *counter.signing_time);
    require(PKCS7_add0_attrib_signing_time(info, at) == 1, "signing time");
  }
  // By default the signature value being stamped. Giving other bytes yields a counter-signature
  // that is valid in itself but does not match this signature.
  const std::string covered =
      counter.covered.value_or(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(stamped->enc_digest)),
                                           static_cast<std::size_t>(ASN1_STRING_length(stamped->enc_digest))));
  const std::string digest = sha256_bytes(covered);
  PKCS7_add1_attrib_digest(info, reinterpret_cast<const unsigned char*>(digest.data()),
                           static_cast<int>(digest.size()));
  // Signs the attributes collected so far; one added later would not match the signature.
  require(PKCS7_SIGNER_INFO_sign(info) == 1, "counter-sign");
  const std::string der =
      to_der(info, [](PKCS7_SIGNER_INFO* i, unsigned char** out) { return i2d_PKCS7_SIGNER_INFO(i, out); });
  PKCS7_SIGNER_INFO_free(info);

  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_NID(nullptr, NID_pkcs9_countersignature, V_ASN1_SEQUENCE,
                                                           der.data(), static_cast<int>(der.size()));
  require(attribute != nullptr, "counter-signature attribute");
  if (stamped->unauth_attr == nullptr) {
    stamped->unauth_attr = sk_X509_ATTRIBUTE_new_null();
  }
  sk_X509_ATTRIBUTE_push(stamped->unauth_attr, attribute);
  std::vector<const TestCertificate*> carried{&stamper.certificate};
  for (const TestCertificate& issuer : stamper.chain) {
    carried.push_back(&issuer);
  }
  // The counter-signer's chain goes among the signature's own certificates, where a verifier looks
  // for it. Those already present, such as a root both chains share, are recognised by issuer and
  // serial number and skipped.
  for (const TestCertificate* certificate : carried) {
    if (X509_find_by_issuer_and_serial(parsed->d.sign->cert, X509_get_issuer_name(certificate->x509()),
                                       X509_get_serialNumber(certificate->x509())) == nullptr) {
      PKCS7_add_certificate(parsed.get(), certificate->x509());
    }
  }
  return pkcs7_der(parsed.get());
}

std::string make_catalog_list(const std::vector<CatalogEntry>& entries) {
  // Lists at the member bound repeat one entry a hundred thousand times; its encoding is made once.
  const std::string indirect_type = der_object(kIndirectDataOid);
  const CatalogEntry* encoded = nullptr;
  std::string subject;
  std::string subjects;
  for (const CatalogEntry& entry : entries) {
    // Compares only with the entry encoded last, so runs of equal entries are cheap, while the
    // order A, B, A encodes three times. The pointer refers to the caller's vector, which does not
    // change during the loop.
    if (encoded == nullptr || entry.tag != encoded->tag || entry.digest != encoded->digest) {
      const std::string indirect =
          der_wrap(V_ASN1_SEQUENCE, indirect_type + der_wrap(V_ASN1_SET, member_indirect_data(entry.digest)));
      // A member is its tag as UTF-16 in an octet string, followed by a set of attributes that
      // here holds just the indirect data.
      subject = der_wrap(V_ASN1_SEQUENCE, der_octets(utf16le(entry.tag)) + der_wrap(V_ASN1_SET, indirect));
      encoded = &entry;
    }
    subjects += subject;
  }
  ASN1_UTCTIME* now = ASN1_UTCTIME_set(nullptr, std::time(nullptr));
  const std::string this_update =
      to_der(now, [](ASN1_UTCTIME* t, unsigned char** out) { return i2d_ASN1_UTCTIME(t, out); });
  ASN1_UTCTIME_free(now);
  const std::string usage = der_wrap(V_ASN1_SEQUENCE, der_object(kCatalogListOid));
  const std::string algorithm =
      der_wrap(V_ASN1_SEQUENCE, der_object(kCatalogMemberListOid) + der_wrap(V_ASN1_NULL, "", false));
  // The fields are positional: usage, list identifier, time of issue, member algorithm, then the
  // members in the caller's order.
  return der_wrap(V_ASN1_SEQUENCE,
                  usage + der_octets("quillet-test") + this_update + algorithm + der_wrap(V_ASN1_SEQUENCE, subjects));
}

// Signs DER content of any type by assembling the PKCS #7 structure step by step, since the
// content here is not plain data. The content must be a single DER sequence.
std::string sign_content(std::string_view content_type, std::string_view content_der, const Signer& signer,
                         const EVP_MD* digest, std::optional<std::time_t> time_stamp) {
  Pkcs7Ptr signature(PKCS7_new());
  PKCS7_set_type(signature.get(), NID_pkcs7_signed);
  PKCS7* contents = PKCS7_new();
  // A new structure already has a type object, which is released before the wanted one takes its
  // place.
  ASN1_OBJECT_free(contents->type);
  contents->type = OBJ_txt2obj(std::string(content_type).c_str(), 1);
  ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(sequence, content_der.data(), static_cast<int>(content_der.size()));
  contents->d.other = ASN1_TYPE_new();
  // Ownership passes along: the type value takes the string, contents holds the type value, and
  // PKCS7_set_content takes contents. The later uses of contents->type rely on signature still
  // being alive.
  ASN1_TYPE_set(contents->d.other, V_ASN1_SEQUENCE, sequence);
  PKCS7_set_content(signature.get(), contents);
  PKCS7_add_certificate(signature.get(), signer.certificate.x509());
  for (const TestCertificate& issuer : signer.chain) {
    PKCS7_add_certificate(signature.get(), issuer.x509());
  }
  PKCS7_SIGNER_INFO* info =
      PKCS7_add_signature(signature.get(), signer.certificate.x509(), signer.certificate.key(), digest);
  require(info != nullptr, "signer");
  // The signer's digest covers the content octets of the DER content, without its own header.
  const auto* cursor = reinterpret_cast<const unsigned char*>(content_der.data());
  long length = 0;
  int tag = 0;
  int tag_class = 0;
  // Moves the cursor past the header and reports the content length. For content starting 30 05,
  // the digest below covers the 5 bytes after those two.
  ASN1_get_object(&cursor, &length, &tag, &tag_class, static_cast<long>(content_der.size()));
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int value_length = 0;
  EVP_Digest(cursor, static_cast<std::size_t>(length), value.data(), &value_length, digest, nullptr);
  // The attribute frees its value, and contents frees its own type, so the object has to be
  // duplicated to avoid freeing it twice.
  PKCS7_add_signed_attribute(info, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_dup(contents->type));
  ASN1_OCTET_STRING* digest_value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(digest_value, value.data(), static_cast<int>(value_length));
  PKCS7_add_signed_attribute(info, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest_value);
  require(PKCS7_SIGNER_INFO_sign(info) == 1, "sign content");
  // Must follow the signing step, because the token covers the signature value that step produces.
  if (time_stamp) {
    add_time_stamp(info, *time_stamp);
  }
  return pkcs7_der(signature.get());
}

std::string make_catalog(const std::vector<CatalogEntry>& entries, const Signer& signer,
                         std::optional<std::time_t> time_stamp) {
  return sign_content(kCertificateTrustListOid, make_catalog_list(entries), signer, EVP_sha256(), time_stamp);
}

std::string obsolete_file_link() {
  std::string name;
  // Here the zero byte comes first, since BMPString is big-endian, unlike utf16le. The 14
  // characters become 28 bytes; the inner wrap gives 80 1C and the outer A2 1E, 32 bytes in total.
  for (const char c : std::string_view("<<<Obsolete>>>")) {
    name += '\0';
    name += c;
  }
  // file [2] EXPLICIT SpcString, whose unicode choice is [0] IMPLICIT BMPString.
  return der_wrap(2, der_wrap(0, name, false, V_ASN1_CONTEXT_SPECIFIC), true, V_ASN1_CONTEXT_SPECIFIC);
}

// Signs an already signed cabinet again with a different type and value in its indirect data. The
// value goes in directly after the type, so it must be complete DER or empty.
std::string resign_cabinet(std::string_view signed_cabinet, std::string_view type_oid, std::string_view value,
                           const Signer& signer, std::optional<std::time_t> time_stamp) {
  constexpr std::size_t kSignatureOffsetField = 44;
  constexpr std::size_t kSignatureSizeField = 48;
  // The cabinet's own header tells where its signature starts. What is kept below is everything
  // before that offset, so the offset itself remains right.
  const std::uint32_t offset = u32_at(signed_cabinet, kSignatureOffsetField);
  const Pkcs7Ptr first = parse_pkcs7(signed_cabinet.substr(offset));
  const ASN1_TYPE* content = first->d.sign->contents->d.other;
  require(content != nullptr && content->type == V_ASN1_SEQUENCE, "indirect data");
  const std::string_view indirect(reinterpret_cast<const char*>(content->value.sequence->data),
                                  static_cast<std::size_t>(content->value.sequence->length));
  // Two parts are expected: the typed data, which is replaced, and the digest with its algorithm,
  // which is reused without hashing the cabinet again. The views point into the parsed signature,
  // so first must live until the new content is built.
  const std::vector<std::string_view> parts = der_children(indirect);
  require(parts.size() == 2, "indirect data parts");
  const std::string data = der_wrap(V_ASN1_SEQUENCE, der_object(type_oid) + std::string(value));
  const std::string signature = sign_content(kIndirectDataOid, der_wrap(V_ASN1_SEQUENCE, data + std::string(parts[1])),
                                             signer, EVP_sha256(), time_stamp);
  std::string cabinet(signed_cabinet.substr(0, offset));
  cabinet += signature;
  // The new signature rarely has the old one's length, so the size field in the header has to
  // follow it.
  put_u32(cabinet, kSignatureSizeField, static_cast<std::uint32_t>(signature.size()));
  return cabinet;
}

// The tag is the digest in hex, 64 characters, while the digest field keeps the 32 raw bytes that
// go into the member's indirect data.
CatalogEntry catalog_entry_for(std::string_view bytes) {
  const std::string digest = sha256_bytes(bytes);
  return {upper_hex(digest), digest};
}

}  // namespace quillet::test
