/*
 * Turns the DER that a signature covers into plain values, strictly: a wrong element, or one left
 * over where a structure should end, refuses the whole input. read_indirect_data answers with
 * views into the caller's bytes, so those bytes must outlive the result. read_catalog_list walks a
 * certificate trust list field by field and copies each member's tag and digest into strings of
 * its own. It reuses read_indirect_data for the digest inside a member's attributes, and
 * find_catalog_member then searches the list it returns.
 */
#include "platform/linux/trust/signed_content.h"

#include <algorithm>
#include <cstdint>

#include "base/ascii.h"
#include "platform/linux/trust/der_reader.h"
#include "platform/trust.h"

namespace quillet::platform::trust {
namespace {

// An AlgorithmIdentifier's OID; its parameters are not read.
std::optional<std::string_view> read_algorithm(der::Reader& reader) {
  auto algorithm = reader.next(der::kSequence);
  if (!algorithm) {
    return std::nullopt;
  }
  der::Reader inside(algorithm->content);
  auto identifier = inside.next(der::kObjectIdentifier);
  if (!identifier) {
    return std::nullopt;
  }
  return identifier->content;
}

// A tag is UTF-16LE text of visible ASCII, with or without a terminating NUL.
std::optional<std::string> read_member_tag(std::string_view identifier) {
  // Two bytes make one unit, so an odd length cannot be UTF-16.
  if (identifier.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string tag;
  for (std::size_t at = 0; at < identifier.size(); at += 2) {
    const auto low = static_cast<std::uint8_t>(identifier[at]);
    const auto high = static_cast<std::uint8_t>(identifier[at + 1]);
    // Only a NUL in the last unit ends the text. The bytes 61 00 62 00 00 00 give "AB", while a
    // NUL any earlier fails the range check below.
    if (low == 0 && high == 0 && at + 2 == identifier.size()) {
      break;
    }
    // A space (0x20) is refused too, as is any unit whose high byte is set. The narrowing to one
    // char below therefore loses nothing.
    if (high != 0 || low < 0x21 || low > 0x7E) {
      return std::nullopt;
    }
    tag.push_back(base::ascii_upper(static_cast<char>(low)));
  }
  // The length is counted without the terminating NUL, so 256 characters followed by a NUL still
  // pass.
  if (tag.empty() || tag.size() > kMaxMemberTagUnits) {
    return std::nullopt;
  }
  return tag;
}

// Attribute ::= SEQUENCE { type OID, values SET OF ANY }; only the indirect data
// of the member is kept.
bool read_member_attributes(std::string_view attributes, CatalogMember& member) {
  der::Reader reader(attributes);
  while (!reader.at_end()) {
    auto attribute = reader.next(der::kSequence);
    if (!attribute) {
      return false;
    }
    der::Reader inside(attribute->content);
    auto type = inside.next(der::kObjectIdentifier);
    auto values = inside.next(der::kSet);
    if (!type || !values || !inside.at_end()) {
      return false;
    }
    // Other attributes need only be well formed; their values are not looked into.
    if (type->content != oid::kIndirectData) {
      continue;
    }
    der::Reader value_reader(values->content);
    auto value = value_reader.next(der::kSequence);
    // A digest already set means a second indirect-data attribute. It is refused, as is a set of
    // more than one value, so a member never has two competing digests.
    if (!value || !value_reader.at_end() || member.digest) {
      return false;
    }
    auto indirect = read_indirect_data(value->whole);
    if (!indirect) {
      return false;
    }
    // Copied because the indirect data holds only views, while the member is kept after the
    // parsing ends.
    member.digest_algorithm = std::string(indirect->digest_algorithm);
    member.digest = std::string(indirect->digest);
  }
  return true;
}

// Reads one subject: its tag, then an optional set of attributes. Without that set, or without
// indirect data in it, the member is still accepted and its digest stays empty.
std::optional<CatalogMember> read_member(const der::Element& subject) {
  der::Reader reader(subject.content);
  auto identifier = reader.next(der::kOctetString);
  if (!identifier) {
    return std::nullopt;
  }
  auto tag = read_member_tag(identifier->content);
  if (!tag) {
    return std::nullopt;
  }
  CatalogMember member{*tag, std::nullopt, std::nullopt};
  if (auto attributes = reader.next(der::kSet)) {
    if (!read_member_attributes(attributes->content, member)) {
      return std::nullopt;
    }
  }
  if (!reader.at_end()) {
    return std::nullopt;
  }
  return member;
}

// Stops at the first match, so identifiers after it are not parsed. An empty usage names nothing
// and gives false.
bool names_catalog_list(std::string_view usage) {
  der::Reader reader(usage);
  while (!reader.at_end()) {
    auto identifier = reader.next(der::kObjectIdentifier);
    if (!identifier) {
      return false;
    }
    if (identifier->content == oid::kCatalogList) {
      return true;
    }
  }
  return false;
}

// Takes the optional tag as peek_tag gives it; at the end of the input there is no tag, which
// equals neither time and gives false.
bool is_time(std::optional<std::uint8_t> tag) { return tag == der::kUtcTime || tag == der::kGeneralizedTime; }

}  // namespace

// Expects two sequences and nothing more: the data (a type with at most one value), then the
// digest's algorithm and octets.
std::optional<IndirectData> read_indirect_data(std::string_view sequence) {
  auto content = der::whole_element(sequence, der::kSequence);
  if (!content) {
    return std::nullopt;
  }
  der::Reader reader(content->content);
  auto data = reader.next(der::kSequence);
  auto digest_info = reader.next(der::kSequence);
  if (!data || !digest_info || !reader.at_end()) {
    return std::nullopt;
  }
  der::Reader data_reader(data->content);
  auto type = data_reader.next(der::kObjectIdentifier);
  // Only the value's tag is kept. is_cabinet_data needs it to tell the forms of a link apart.
  std::optional<std::uint8_t> value_tag;
  if (!data_reader.at_end()) {
    auto value = data_reader.next();
    if (!value) {
      return std::nullopt;
    }
    value_tag = value->tag;
  }
  der::Reader digest_reader(digest_info->content);
  auto algorithm = read_algorithm(digest_reader);
  auto digest = digest_reader.next(der::kOctetString);
  // This is the single check for both inner sequences, so it must stay ahead of the dereferences
  // in the return.
  if (!type || !data_reader.at_end() || !algorithm || !digest || !digest_reader.at_end()) {
    return std::nullopt;
  }
  return IndirectData{type->content, value_tag, *algorithm, digest->content};
}

bool is_cabinet_data(const IndirectData& data) {
  // SpcLink ::= CHOICE { url [0] IMPLICIT IA5String, moniker [1] IMPLICIT
  // SpcSerializedObject, file [2] EXPLICIT SpcString }.
  constexpr std::uint8_t kLinkUrl = 0x80;
  // The tag byte is the context class 0x80, plus 0x20 when constructed, plus the choice number:
  // 0x80 + 0x20 + 1 = 0xA1.
  constexpr std::uint8_t kLinkMoniker = 0xA1;
  constexpr std::uint8_t kLinkFile = 0xA2;
  if (data.type == oid::kCabinetData) {
    return true;
  }
  // A link type without a value has no tag to compare and is refused, whereas the cabinet type
  // above passes whatever its value is.
  return data.type == oid::kLinkData &&
         (data.value_tag == kLinkUrl || data.value_tag == kLinkMoniker || data.value_tag == kLinkFile);
}

// The fields come in a fixed order and several are optional, so each optional one is peeked at
// before it is consumed. The steps below must keep that order.
Outcome<std::vector<CatalogMember>> read_catalog_list(std::string_view list) {
  const auto malformed = std::unexpected(trust_result::kMalformedSignature);
  auto content = der::whole_element(list, der::kSequence);
  if (!content) {
    return malformed;
  }
  der::Reader reader(content->content);
  if (reader.peek_tag() == der::kInteger) {
    (void)reader.next();  // The version; every version lists members alike.
  }
  auto usage = reader.next(der::kSequence);
  if (!usage || !names_catalog_list(usage->content)) {
    return malformed;
  }
  if (reader.peek_tag() == der::kOctetString) {
    (void)reader.next();  // The list identifier names the catalog, not a member.
  }
  if (reader.peek_tag() == der::kInteger) {
    (void)reader.next();  // The sequence number.
  }
  // The first time is required and the second, below, may be absent. Neither value is compared
  // with the clock here.
  if (!is_time(reader.peek_tag()) || !reader.next()) {
    return malformed;
  }
  if (is_time(reader.peek_tag()) && !reader.next()) {
    return malformed;
  }
  if (!read_algorithm(reader)) {
    return malformed;
  }
  std::vector<CatalogMember> members;
  // A list without subjects is well formed and gives an empty vector.
  if (auto subjects = reader.next(der::kSequence)) {
    der::Reader subject_reader(subjects->content);
    while (!subject_reader.at_end()) {
      // Checked while another subject is still waiting, so exactly 100,000 members pass and the
      // next one refuses the whole list.
      if (members.size() == kMaxCatalogMembers) {
        return malformed;
      }
      auto subject = subject_reader.next(der::kSequence);
      if (!subject) {
        return malformed;
      }
      auto member = read_member(*subject);
      if (!member) {
        return malformed;
      }
      members.push_back(std::move(*member));
    }
  }
  // An optional trailing field is stepped over without being read; after it the list must end.
  if (reader.peek_tag() == der::kContextZero && !reader.next()) {
    return malformed;
  }
  if (!reader.at_end()) {
    return malformed;
  }
  return members;
}

// Searches in list order, so of two members with the same tag the first answers. The pointer
// refers into `members` and lasts only while that vector is unchanged.
const CatalogMember* find_catalog_member(const std::vector<CatalogMember>& members, std::string_view tag) {
  const auto found = std::find_if(members.begin(), members.end(), [&](const CatalogMember& member) {
    return base::equal_ignore_ascii_case(member.tag, tag);
  });
  return found == members.end() ? nullptr : &*found;
}

}  // namespace quillet::platform::trust
