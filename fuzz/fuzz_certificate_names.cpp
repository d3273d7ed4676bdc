// Feeds arbitrary bytes as a DER distinguished name, and as a whole
// certificate, to the writers of certificate names as Windows shows them. Any
// name OpenSSL takes must be written, and written the same way twice.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/linux/trust/certificate_names.h"
#include "platform/linux/trust/openssl_handles.h"

namespace {

namespace trust = quillet::platform::trust;

struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};

void write_names(const X509_NAME* name) {
  if (trust::reversed_x500_name(name) != trust::reversed_x500_name(name) ||
      trust::simple_display_name(name) != trust::simple_display_name(name)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned char* bytes = data;
  std::unique_ptr<X509_NAME, NameFree> name(d2i_X509_NAME(nullptr, &bytes, static_cast<long>(size)));
  if (name) {
    write_names(name.get());
  }
  bytes = data;
  trust::X509Ptr certificate(d2i_X509(nullptr, &bytes, static_cast<long>(size)));
  if (certificate) {
    write_names(X509_get_subject_name(certificate.get()));
    write_names(X509_get_issuer_name(certificate.get()));
  }
  return 0;
}
