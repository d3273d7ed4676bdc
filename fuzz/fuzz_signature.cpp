// Feeds arbitrary bytes as a PKCS#7 SignedData to the signature check, once as
// an Authenticode signature and once as a catalog's, against an empty trust
// store at a fixed time: the signer, its authenticated attributes and every
// time stamp (RFC 3161 token or legacy counter-signature) are read before any
// chain is built, and the bytes are read as indirect data too. A signature it
// accepts names a signer certificate whose names can be written, and whose
// chain to no root is refused.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/linux/trust/certificate_names.h"
#include "platform/linux/trust/signature.h"
#include "platform/linux/trust/signed_content.h"
#include "platform/trust.h"

namespace {

namespace trust = quillet::platform::trust;

// A fixed time, so that every run of an input judges it alike.
constexpr std::time_t kFuzzNow = 1'700'000'000;

void check_as(std::string_view der, std::string_view content_type, const trust::TrustStore& store) {
  auto checked = trust::check_signature(der, content_type);
  if (!checked) {
    return;
  }
  if (checked->signer == nullptr || checked->content.empty()) {
    __builtin_trap();
  }
  if (trust::check_time_stamps(*checked) == quillet::platform::trust_result::kSuccess) {
    // With no trusted root, no time stamp authority's chain holds either.
    if (checked->time_stamps.size() > trust::kMaxCounterSignatures ||
        (!checked->time_stamps.empty() &&
         trust::check_time_stamp_chains(*checked, store, kFuzzNow) == quillet::platform::trust_result::kSuccess)) {
      __builtin_trap();
    }
  }
  (void)trust::reversed_x500_name(X509_get_subject_name(checked->signer));
  (void)trust::simple_display_name(X509_get_issuer_name(checked->signer));
  if (trust::check_chain(checked->signer, nullptr, store, kFuzzNow, kFuzzNow, trust::Usage::code_signing) ==
      quillet::platform::trust_result::kSuccess) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const trust::TrustStore empty{};
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  check_as(der, trust::oid::kIndirectData, empty);
  check_as(der, trust::oid::kCertificateTrustList, empty);
  // The same bytes as the indirect data a signature carries, in either of its cabinet forms.
  if (auto indirect = trust::read_indirect_data(der)) (void)trust::is_cabinet_data(*indirect);
  return 0;
}
