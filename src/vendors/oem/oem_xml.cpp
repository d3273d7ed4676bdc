#include "vendors/oem/oem_xml.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "formats/xml_pull.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kDocumentSizeText = "The OEM XML document size is not accepted.";
constexpr std::string_view kNotUtf8Text = "Only UTF-8 OEM metadata is accepted";
constexpr std::string_view kParsingLimitsText = "The OEM XML document exceeds parsing limits.";
constexpr std::string_view kElementNameText = "Invalid OEM element name";
constexpr std::string_view kElementNameLimitText = "The OEM XML element name exceeds its limit.";
constexpr std::string_view kAttributeText = "Invalid or duplicate OEM XML attribute";
constexpr std::string_view kAttributeNameText = "Invalid OEM attribute name";
constexpr std::string_view kAttributeValueText = "Invalid OEM attribute value";
constexpr std::string_view kAttributeLimitsText = "The OEM XML attributes exceed parsing limits.";
constexpr std::string_view kUnbalancedText = "Unbalanced OEM XML document";
constexpr std::string_view kMultipleRootsText = "The OEM XML document has multiple roots.";
constexpr std::string_view kTextText = "Invalid OEM text";
constexpr std::string_view kCdataText = "Invalid OEM CDATA";
constexpr std::string_view kEntityText = "Invalid OEM entity";
constexpr std::string_view kCustomEntityText = "Custom entities are not allowed in OEM metadata";
constexpr std::string_view kDtdText = "DTD and processing instructions are not allowed in OEM metadata.";
constexpr std::string_view kUnexpectedEventText = "Unexpected OEM XML parser event";
constexpr std::string_view kTruncatedText = "The OEM XML document is truncated.";
constexpr std::string_view kNoRootText = "The OEM XML document has no root element.";
constexpr std::string_view kMalformedText = "Malformed OEM XML document";
constexpr std::string_view kTextLimitText = "The OEM XML text exceeds its limit.";
constexpr std::string_view kOutsideRootText = "Text outside the OEM XML root is not accepted.";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML admits no control character but tab, line feed and carriage return, not even
// through a character reference; a NUL let through would end up inside a path.
bool has_forbidden_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 && !is_xml_space(c); });
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Result<void> read_attributes(std::span<const formats::xml::Attribute> written, OemXmlNode& element) {
  if (written.size() > kMaxOemXmlAttributes) return fail(kAttributeLimitsText);
  element.attributes.reserve(written.size());
  for (const formats::xml::Attribute& attribute : written) {
    if (!base::is_valid_utf8(attribute.name)) return fail(kAttributeNameText);
    if (attribute.name.size() > kMaxOemXmlAttributeNameBytes) return fail(kAttributeLimitsText);
    if (element.attribute(attribute.name) != nullptr) return fail(kAttributeText);
    std::string value;
    if (attribute.value.find('&') == std::string_view::npos) {
      value.assign(attribute.value);
    } else {
      auto resolved = formats::xml::unescape(attribute.value, false);
      if (!resolved) return fail(kAttributeValueText);
      value = std::move(*resolved);
    }
    if (value.size() > kMaxOemXmlAttributeValueBytes) return fail(kAttributeLimitsText);
    if (has_forbidden_control(value)) return fail(kMalformedText);
    element.attributes.push_back(OemXmlAttribute{std::string(attribute.name), std::move(value)});
  }
  return {};
}

}  // namespace

const std::string* OemXmlNode::attribute(std::string_view attribute_name) const {
  for (const OemXmlAttribute& entry : attributes) {
    if (entry.name == attribute_name) return &entry.value;
  }
  return nullptr;
}

Result<void> append_oem_xml_text(std::vector<OemXmlNode>& open_elements, std::string_view piece,
                                 std::size_t text_limit) {
  if (has_forbidden_control(piece)) return fail(kMalformedText);
  if (open_elements.empty()) {
    if (!std::ranges::all_of(piece, is_xml_space)) return fail(kOutsideRootText);
    return {};
  }
  // Makers publish their catalogs indented: thousands of packs under one root would spend the
  // root's text limit on line breaks alone and refuse a real catalog. White space between an
  // element's children is layout, not its text, so it is dropped rather than counted.
  if (!open_elements.back().children.empty() && std::ranges::all_of(piece, is_xml_space)) return {};
  std::string& text = open_elements.back().text;
  if (piece.size() > text_limit || text.size() > text_limit - piece.size()) return fail(kTextLimitText);
  text.append(piece);
  return {};
}

Result<OemXmlNode> read_oem_xml(std::string_view document, std::size_t text_limit) {
  if (document.size() < kMinOemXmlBytes || document.size() > kMaxOemXmlBytes) return fail(kDocumentSizeText);
  if (!base::is_valid_utf8(document)) return fail(kNotUtf8Text);

  formats::xml::PullReader reader(document, formats::xml::TopLevel::reported);
  std::vector<OemXmlNode> open;
  open.reserve(kMaxOemXmlDepth);
  std::size_t elements = 0;
  std::optional<OemXmlNode> root;
  while (true) {
    auto event = reader.next();
    if (!event) return fail(reader.failed_in_attributes() ? kAttributeText : kMalformedText);
    switch (event->kind) {
      using enum formats::xml::EventKind;
      case StartTag: {
        ++elements;
        if (elements > kMaxOemXmlElements || open.size() >= kMaxOemXmlDepth) return fail(kParsingLimitsText);
        const std::string_view name = local_name(event->name);
        if (!base::is_valid_utf8(name)) return fail(kElementNameText);
        if (name.size() > kMaxOemXmlNameBytes) return fail(kElementNameLimitText);
        OemXmlNode element;
        element.name.assign(name);
        if (auto attributes = read_attributes(reader.attributes(), element); !attributes) {
          return fail(attributes.error());
        }
        open.push_back(std::move(element));
        break;
      }
      case EndTag: {
        if (open.empty()) return fail(kUnbalancedText);
        OemXmlNode closed = std::move(open.back());
        open.pop_back();
        if (!open.empty()) {
          open.back().children.push_back(std::move(closed));
        } else if (root) {
          return fail(kMultipleRootsText);
        } else {
          root = std::move(closed);
        }
        break;
      }
      case Text: {
        // The pull reader leaves an "&" that begins no reference in the text;
        // this reader takes it for the syntax error it is.
        if (event->text.starts_with('&')) return fail(kMalformedText);
        if (!base::is_valid_utf8(event->text)) return fail(kTextText);
        if (auto appended = append_oem_xml_text(open, event->text, text_limit); !appended) {
          return fail(appended.error());
        }
        break;
      }
      case CData: {
        if (!base::is_valid_utf8(event->text)) return fail(kCdataText);
        if (auto appended = append_oem_xml_text(open, event->text, text_limit); !appended) {
          return fail(appended.error());
        }
        break;
      }
      case Reference: {
        if (!base::is_valid_utf8(event->name)) return fail(kEntityText);
        std::string reference = "&";
        reference.append(event->name).push_back(';');
        const auto resolved = formats::xml::unescape(reference, false);
        if (!resolved) return fail(kCustomEntityText);
        if (auto appended = append_oem_xml_text(open, *resolved, text_limit); !appended) {
          return fail(appended.error());
        }
        break;
      }
      case Comment:
      case Declaration: break;
      case ProcessingInstruction:
      case DocumentType: return fail(kDtdText);
      case End:
        if (!open.empty()) return fail(kTruncatedText);
        if (!root) return fail(kNoRootText);
        return std::move(*root);
      default: return fail(kUnexpectedEventText);
    }
  }
}

std::optional<std::string> optional_catalog_text(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.size() < kMinCatalogTextBytes || trimmed.size() > kMaxCatalogTextBytes) return std::nullopt;
  if (base::has_control_character(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> normalize_catalog_sha256(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (!base::is_hex_any_case(trimmed, kCatalogSha256Digits)) return std::nullopt;
  return base::ascii_lower(trimmed);
}

const OemXmlNode* find_record_by_name(const std::vector<OemXmlNode>& records, std::string_view name) {
  const auto found = std::ranges::find(records, name, &OemXmlNode::name);
  return found == records.end() ? nullptr : &*found;
}

}  // namespace quillet::vendors::oem
