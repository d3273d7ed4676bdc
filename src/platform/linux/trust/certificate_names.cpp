/*
 * Turns an OpenSSL certificate name into text, either as the full list of its entries or as the
 * one value that suits display. Both ways read values through entry_value and work in UTF-8,
 * converting to UTF-16 only at the end. The full form also looks up a key for each entry and
 * quotes values where needed.
 */
#include "platform/linux/trust/certificate_names.h"

#include <openssl/objects.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/utf16.h"

namespace quillet::platform::trust {
namespace {

// The keys CertNameToStrW writes for the attributes it knows.
constexpr std::array<std::pair<int, std::string_view>, 17> kAttributeKeys{{
    {NID_commonName, "CN"},
    {NID_localityName, "L"},
    {NID_organizationName, "O"},
    {NID_organizationalUnitName, "OU"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_countryName, "C"},
    {NID_stateOrProvinceName, "S"},
    {NID_streetAddress, "STREET"},
    {NID_title, "T"},
    {NID_givenName, "G"},
    {NID_initials, "I"},
    {NID_surname, "SN"},
    {NID_domainComponent, "DC"},
    {NID_serialNumber, "SERIALNUMBER"},
    {NID_postalCode, "PostalCode"},
    {NID_description, "Description"},
    {NID_userId, "UID"},
}};

constexpr std::string_view kQuotedCharacters = ",+=\"\n<>#;";
constexpr std::size_t kMaxObjectText = 128;

// The entry's value as UTF-8; OpenSSL converts every string type and refuses
// what does not decode.
std::string entry_value(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  // A value that does not decode becomes empty, so the full name shows it as "" and the display
  // name passes over it.
  if (length < 0) {
    return {};
  }
  std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return value;
}

std::string entry_key(const X509_NAME_ENTRY* entry) {
  const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
  const int nid = OBJ_obj2nid(object);
  for (const auto& [known, key] : kAttributeKeys) {
    if (known == nid) {
      return std::string(key);
    }
  }
  // An attribute outside the table is written by its dotted number, which the last argument asks
  // for even when OpenSSL knows a name: "OID.1.2.3".
  char dotted[kMaxObjectText] = {};
  OBJ_obj2txt(dotted, sizeof dotted, object, 1);
  return std::string("OID.") + dotted;
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) {
    return true;
  }
  // White space counts only at the ends, except a line feed, which is also among the quoted
  // characters; "a b" stays bare.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return blank(value.front()) || blank(value.back()) ||
         value.find_first_of(kQuotedCharacters) != std::string_view::npos;
}

std::string written_value(const std::string& value) {
  if (!needs_quotes(value)) {
    return value;
  }
  // A quote inside the value is doubled, so a"b is written as "a""b".
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

std::string first_value(const X509_NAME* name, int nid) {
  // Starting from -1 includes entry 0 in the search. Only the first match is read: if it is empty,
  // a later entry of the same kind is not tried.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  return index < 0 ? std::string() : entry_value(X509_NAME_get_entry(name, index));
}

}  // namespace

std::u16string reversed_x500_name(const X509_NAME* name) {
  std::string text;
  int previous_set = -1;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // Entries of one multi-valued name share a set number. With C in set 0 and O and CN in set 1,
    // the backward walk gives "CN=x + O=y, C=z".
    const int set = X509_NAME_ENTRY_set(entry);
    if (!text.empty()) {
      text += set == previous_set ? " + " : ", ";
    }
    previous_set = set;
    text += entry_key(entry) + "=" + written_value(entry_value(entry));
  }
  return base::encode_utf16(text);
}

std::u16string simple_display_name(const X509_NAME* name) {
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    if (std::string value = first_value(name, nid); !value.empty()) {
      return base::encode_utf16(value);
    }
  }
  return {};
}

}  // namespace quillet::platform::trust
