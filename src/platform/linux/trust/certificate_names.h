#pragma once

// Certificate names as CertGetNameStringW writes them.

#include <openssl/x509.h>

#include <string>

namespace quillet::platform::trust {

// CERT_X500_NAME_STR with CERT_NAME_STR_REVERSE_FLAG: the relative distinguished
// names last-encoded first, "KEY=value" joined by ", ", the values of one
// multi-valued name by " + ", a value quoted when it holds a special character
// or white space at either end.
std::u16string reversed_x500_name(const X509_NAME* name);

// CERT_NAME_SIMPLE_DISPLAY_TYPE: the first common name, else organisational
// unit, else organisation, else e-mail address; empty when there is none.
std::u16string simple_display_name(const X509_NAME* name);

}  // namespace quillet::platform::trust
