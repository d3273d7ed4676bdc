#include "vendors/oem/oem_xml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "formats/xml/xml_pull.h"

namespace quillet::vendors::oem {
namespace {

constexpr std::string_view kDocumentSizeText = "The OEM XML document size is not accepted.";
constexpr std::string_view kNotUtf8Text = "Only UTF-8 OEM metadata is accepted";
constexpr std::string_view kParsingLimitsText = "The OEM XML document exceeds parsing limits.";
constexpr std::string_view kElementNameLimitText = "The OEM XML element name exceeds its limit.";
constexpr std::string_view kAttributeText = "Invalid or duplicate OEM XML attribute";
constexpr std::string_view kAttributeValueText = "Invalid OEM attribute value";
constexpr std::string_view kAttributeLimitsText = "The OEM XML attributes exceed parsing limits.";
constexpr std::string_view kUnbalancedText = "Unbalanced OEM XML document";
constexpr std::string_view kMultipleRootsText = "The OEM XML document has multiple roots.";
constexpr std::string_view kCustomEntityText = "Custom entities are not allowed in OEM metadata";
constexpr std::string_view kDtdText = "DTD and processing instructions are not allowed in OEM metadata.";
constexpr std::string_view kUnexpectedEventText = "Unexpected OEM XML parser event";
constexpr std::string_view kTruncatedText = "The OEM XML document is truncated.";
constexpr std::string_view kNoRootText = "The OEM XML document has no root element.";
constexpr std::string_view kMalformedText = "Malformed OEM XML document";
constexpr std::string_view kTextLimitText = "The OEM XML text exceeds its limit.";
constexpr std::string_view kOutsideRootText = "Text outside the OEM XML root is not accepted.";

constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What append_text asks of each byte of character data: XML white space is
// neither mark, any other control is forbidden, everything else is text.
constexpr std::uint8_t kTextByte = 1;
constexpr std::uint8_t kForbiddenByte = 2;
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t byte = 0; byte < classes.size(); ++byte) {
    const char c = static_cast<char>(byte);
    if (is_xml_space(c)) continue;
    classes[byte] = byte < 0x20 ? kForbiddenByte : kTextByte;
  }
  return classes;
}();

// XML admits no control character but tab, line feed and carriage return, not even
// through a character reference; a NUL let through would end up inside a path.
bool has_forbidden_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 && !is_xml_space(c); });
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The whole document is checked to be UTF-8 before any event is read, and every
// event ends at an ASCII delimiter, so no name, value or text read here needs that check again.
// Fills `element.attributes` in place, so an element read again and again (each
// pack of a streamed catalog) keeps the memory of its earlier values.
Result<void> read_attributes(std::span<const formats::xml::Attribute> written, OemXmlNode& element) {
  if (written.size() > kMaxOemXmlAttributes) return fail(kAttributeLimitsText);
  element.attributes.resize(written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const formats::xml::Attribute& attribute = written[i];
    if (attribute.name.size() > kMaxOemXmlAttributeNameBytes) return fail(kAttributeLimitsText);
    const auto earlier = std::span(element.attributes).first(i);
    if (std::ranges::find(earlier, attribute.name, &OemXmlAttribute::name) != earlier.end())
      return fail(kAttributeText);
    OemXmlAttribute& read = element.attributes[i];
    if (attribute.value.find('&') == std::string_view::npos) {
      read.value.assign(attribute.value);
    } else {
      auto resolved = formats::xml::unescape(attribute.value, false);
      if (!resolved) return fail(kAttributeValueText);
      read.value = std::move(*resolved);
    }
    if (read.value.size() > kMaxOemXmlAttributeValueBytes) return fail(kAttributeLimitsText);
    if (has_forbidden_control(read.value)) return fail(kMalformedText);
    read.name.assign(attribute.name);
  }
  return {};
}

// `follows_child` tells white space between children, which is layout, from the element's text.
Result<void> append_text(OemXmlNode* innermost, bool follows_child, std::string_view piece, std::size_t text_limit) {
  // One pass over the piece answers both questions asked of it, with no branch per byte:
  // most pieces are the indentation between two tags.
  std::uint8_t seen = 0;
  for (const char c : piece) seen |= kByteClasses[static_cast<unsigned char>(c)];
  if ((seen & kForbiddenByte) != 0) return fail(kMalformedText);
  const bool white_space_only = seen == 0;
  if (innermost == nullptr) {
    if (!white_space_only) return fail(kOutsideRootText);
    return {};
  }
  // Makers publish their catalogs indented: thousands of packs under one root would spend the
  // root's text limit on line breaks alone and refuse a real catalog. White space between an
  // element's children is layout, not its text, so it is dropped rather than counted.
  if (follows_child && white_space_only) return {};
  std::string& text = innermost->text;
  if (piece.size() > text_limit || text.size() > text_limit - piece.size()) return fail(kTextLimitText);
  text.append(piece);
  return {};
}

// Builds each element where it will stay: a child at the end of its parent's
// list (the open child is always the last, and its parent gains no other until
// it closes), a streamed child of the root in one element read again for each.
class TreeReader {
 public:
  TreeReader(std::size_t text_limit, const OemXmlChildVisitor* visit) : text_limit_(text_limit), visit_(visit) {
    open_.reserve(kMaxOemXmlDepth);
  }

  Result<OemXmlNode> read(std::string_view document) {
    formats::xml::PullReader reader(document, formats::xml::TopLevel::reported);
    while (true) {
      auto event = reader.next();
      if (!event) return fail(reader.failed_in_attributes() ? kAttributeText : kMalformedText);
      switch (event->kind) {
        using enum formats::xml::EventKind;
        case StartTag: {
          ++elements_;
          if (elements_ > kMaxOemXmlElements || open_.size() >= kMaxOemXmlDepth) return fail(kParsingLimitsText);
          const std::string_view name = local_name(event->name);
          if (name.size() > kMaxOemXmlNameBytes) return fail(kElementNameLimitText);
          OemXmlNode& element = new_element();
          element.name.assign(name);
          if (auto attributes = read_attributes(reader.attributes(), element); !attributes) {
            return fail(attributes.error());
          }
          open_.push_back({&element, 0});
          break;
        }
        case EndTag: {
          if (open_.empty()) return fail(kUnbalancedText);
          OemXmlNode* closed = open_.back().element;
          // Children left from an earlier, larger pack read into the same place go now.
          closed->children.resize(open_.back().children);
          open_.pop_back();
          if (closed == &streamed_) {
            (*visit_)(*open_.front().element, streamed_);
            root_had_children_ = true;
          } else if (closed == &extra_root_) {
            return fail(kMultipleRootsText);
          } else if (open_.empty()) {
            has_root_ = true;
          }
          break;
        }
        case Text: {
          // The pull reader leaves an "&" that begins no reference in the text;
          // this reader takes it for the syntax error it is.
          if (event->text.starts_with('&')) return fail(kMalformedText);
          if (auto appended = append(event->text); !appended) return fail(appended.error());
          break;
        }
        case CData: {
          if (auto appended = append(event->text); !appended) return fail(appended.error());
          break;
        }
        case Reference: {
          std::string reference = "&";
          reference.append(event->name).push_back(';');
          const auto resolved = formats::xml::unescape(reference, false);
          if (!resolved) return fail(kCustomEntityText);
          if (auto appended = append(*resolved); !appended) return fail(appended.error());
          break;
        }
        case Comment:
        case Declaration: break;
        case ProcessingInstruction:
        case DocumentType: return fail(kDtdText);
        case End:
          if (!open_.empty()) return fail(kTruncatedText);
          if (!has_root_) return fail(kNoRootText);
          return std::move(root_);
        default: return fail(kUnexpectedEventText);
      }
    }
  }

 private:
  // A second root is read like the first, so that a fault inside it is named
  // before the second root itself is.
  // A streamed pack is read into the nodes of the pack before it: packs mostly
  // share one shape, so their names, texts and attributes fit in the memory
  // already there and reading a pack allocates next to nothing.
  OemXmlNode& new_element() {
    if (open_.empty()) {
      root_had_children_ = false;
      return has_root_ ? extra_root_ : root_;
    }
    if (open_.size() == 1 && visit_ != nullptr) {
      streamed_.text.clear();
      return streamed_;
    }
    OpenElement& parent = open_.back();
    std::vector<OemXmlNode>& children = parent.element->children;
    if (parent.children == children.size()) {
      ++parent.children;
      return children.emplace_back();
    }
    OemXmlNode& reused = children[parent.children++];
    reused.text.clear();
    return reused;
  }

  Result<void> append(std::string_view piece) {
    if (open_.empty()) return append_text(nullptr, false, piece, text_limit_);
    const OpenElement& innermost = open_.back();
    const bool streamed_children = open_.size() == 1 && root_had_children_;
    return append_text(innermost.element, streamed_children || innermost.children > 0, piece, text_limit_);
  }

  struct OpenElement {
    OemXmlNode* element;
    // Its children read so far; any after them in its list are left from an earlier pack.
    std::size_t children;
  };

  std::size_t text_limit_;
  const OemXmlChildVisitor* visit_;
  std::vector<OpenElement> open_;
  std::size_t elements_ = 0;
  OemXmlNode root_;
  bool has_root_ = false;
  OemXmlNode extra_root_;
  OemXmlNode streamed_;
  // The root's children went to the visitor, so its own list stays empty.
  bool root_had_children_ = false;
};

Result<OemXmlNode> read_document(std::string_view document, std::size_t text_limit, const OemXmlChildVisitor* visit) {
  if (document.size() < kMinOemXmlBytes || document.size() > kMaxOemXmlBytes) return fail(kDocumentSizeText);
  if (!base::is_valid_utf8(document)) return fail(kNotUtf8Text);
  return TreeReader(text_limit, visit).read(document);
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
  if (open_elements.empty()) return append_text(nullptr, false, piece, text_limit);
  return append_text(&open_elements.back(), !open_elements.back().children.empty(), piece, text_limit);
}

Result<OemXmlNode> read_oem_xml(std::string_view document, std::size_t text_limit) {
  return read_document(document, text_limit, nullptr);
}

Result<OemXmlNode> read_oem_xml(std::string_view document, std::size_t text_limit, const OemXmlChildVisitor& visit) {
  return read_document(document, text_limit, &visit);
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
