#pragma once

// Owners of the OpenSSL objects the trust layer keeps.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace quillet::platform::trust {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct X509CrlFree {
  void operator()(X509_CRL* list) const { X509_CRL_free(list); }
};
struct Pkcs7Free {
  void operator()(PKCS7* signature) const { PKCS7_free(signature); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509CrlPtr = std::unique_ptr<X509_CRL, X509CrlFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// A second owner of a certificate that another object holds.
inline X509Ptr share_certificate(X509* certificate) {
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}

}  // namespace quillet::platform::trust
