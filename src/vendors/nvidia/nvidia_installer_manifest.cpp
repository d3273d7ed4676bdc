/*
 * Reads the three XML manifests of an NVIDIA installer from extracted archive members and reviews
 * what the USBC one declares, leaving its conditions unevaluated. Each manifest is bound to the
 * archive layout, decoded to text and fed event by event to a ManifestDocumentBuilder, which
 * yields a flat node list where a child names its parent by index. The review picks documents by
 * position, so they must come in the order setup, Display.Driver, USBC. A broken rule ends the
 * work with a fixed message, while findings that do not block it are collected as issues last.
 */
#include "vendors/nvidia/nvidia_installer_manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/device_names.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "formats/sevenzip/header_cursor.h"
#include "formats/xml/xml_pull.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kCountText = "NVIDIA installer metadata count exceeds its limit";
constexpr std::string_view kDuplicatePathsText = "NVIDIA installer metadata contains duplicate paths";
// Messages named as a prefix end in a space, because the path, tag or file name concerned is
// appended where the failure is raised.
constexpr std::string_view kMissingManifestPrefix = "Required NVIDIA installer manifest is missing: ";
constexpr std::string_view kContentBindingText = "NVIDIA installer manifest content binding is invalid";
constexpr std::string_view kAbsentFromLayoutText = "NVIDIA installer manifest is absent from the package layout";
constexpr std::string_view kAmbiguousLayoutText = "NVIDIA installer manifest layout binding is ambiguous";
constexpr std::string_view kNoStreamText = "NVIDIA installer manifest has no stream binding";
constexpr std::string_view kStreamBindingText = "NVIDIA installer manifest stream binding is invalid";

constexpr std::string_view kManifestTruncatedUtf16Text = "NVIDIA installer XML has truncated UTF-16LE";
constexpr std::string_view kManifestInvalidUtf16Text = "NVIDIA installer XML has invalid UTF-16LE";
constexpr std::string_view kUnsupportedEncodingText = "NVIDIA installer XML encoding is unsupported";
constexpr std::string_view kDecodedTextInvalidText = "NVIDIA installer XML decoded text is invalid or oversized";

constexpr std::string_view kGraphLimitText = "NVIDIA installer XML graph exceeds its limit";
constexpr std::string_view kMultipleRootsText = "NVIDIA installer XML has multiple roots";
constexpr std::string_view kNameText = "NVIDIA installer XML name is unsupported";
constexpr std::string_view kNamespaceText = "NVIDIA installer XML namespaces are unsupported";
constexpr std::string_view kAttributeEntityText = "NVIDIA installer XML attribute entity is unsupported";
constexpr std::string_view kAttributeControlText =
    "NVIDIA installer XML attribute contains an invalid control character";
constexpr std::string_view kAttributeLimitText = "NVIDIA installer XML attributes exceed their limit or are ambiguous";
constexpr std::string_view kReportLimitText = "NVIDIA installer XML report exceeds its byte limit";
constexpr std::string_view kUnmatchedCloseText = "NVIDIA installer XML closing element is unmatched";
constexpr std::string_view kCustomEntityText = "NVIDIA installer XML contains a custom entity";
constexpr std::string_view kDeclarationUnsupportedText = "NVIDIA installer XML declaration is unsupported";
constexpr std::string_view kDeclarationInvalidText = "NVIDIA installer XML declaration is invalid";
constexpr std::string_view kEncodingContradictsText = "NVIDIA installer XML encoding declaration contradicts its bytes";
constexpr std::string_view kEmptyOrTruncatedText = "NVIDIA installer XML is empty or truncated";
constexpr std::string_view kDataControlText = "NVIDIA installer XML entity contains an invalid control character";
constexpr std::string_view kOutsideRootText = "NVIDIA installer XML has content outside its root";
constexpr std::string_view kNodeTextLimitText = "NVIDIA installer XML text exceeds its node limit";
constexpr std::string_view kXmlMalformedText = "NVIDIA installer XML is malformed";
constexpr std::string_view kXmlAttributeText = "NVIDIA installer XML attribute is invalid or duplicated";
constexpr std::string_view kXmlForbiddenText =
    "DTD and processing instructions are forbidden in NVIDIA installer metadata";
constexpr std::string_view kXmlEncodingInvalidText = "NVIDIA installer XML encoding declaration is invalid";

constexpr std::string_view kIdentityText = "NVIDIA installer manifest package identity is unsupported";
constexpr std::string_view kMissingChildPrefix = "NVIDIA installer manifest is missing ";
constexpr std::string_view kAmbiguousChildPrefix = "NVIDIA installer manifest has ambiguous ";
constexpr std::string_view kAmbiguousSourceText = "NVIDIA installer source path is ambiguous in the archive";
constexpr std::string_view kVersionMissingText = "NVIDIA USBC version is missing";
constexpr std::string_view kVersionText = "NVIDIA USBC version declaration is ambiguous or unsupported";
constexpr std::string_view kFileDeclarationText = "NVIDIA USBC file declaration is not a unique literal filename";
constexpr std::string_view kRequiredFilePrefix = "NVIDIA USBC required file declaration is missing: ";
constexpr std::string_view kDependencyText = "NVIDIA USBC Display.Driver dependency is ambiguous or missing";
constexpr std::string_view kExtensionText = "NVIDIA USBC extension declaration is unsupported";
constexpr std::string_view kDevicePhaseText = "NVIDIA USBC device phase declaration is unsupported";

// A root version attribute spelled exactly like this is accepted in place of a number; the number
// then comes from the strings section alone.
constexpr std::string_view kVersionPlaceholder = "${{version}}";
constexpr std::size_t kUsbcVersionParts = 4;
// Five digits are enough for 65535, and no five-digit number overflows the 32-bit value it is
// parsed into, so the range check always sees the true number.
constexpr std::size_t kMaxUsbcVersionPartDigits = 5;
constexpr std::uint32_t kMaxUsbcVersionPart = 65'535;
// Kept in lower case because the review looks them up in a set of lower-cased names; an entry with
// a capital letter here would never be found.
constexpr std::array<std::string_view, 5> kRequiredUsbcFiles{"usbc.nvi", "nvppc.inf", "nvppc.cat", "ucmcxucsinvppc.sys",
                                                             "usbcext.dll"};
// The same path that relocation_declared expects as the target of the copy. The review records
// whether the archive already holds a file here.
constexpr std::string_view kDisplayRelocatedInf = "Display.Driver/nvppc.inf";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the code point of a numeric reference, or nothing if it is malformed or out of range. "65"
// and "x41" both give the letter A; a capital "X" is refused, since the base stays 10 and X is no
// decimal digit.
std::optional<char32_t> manifest_character_reference(std::string_view body) {
  // `body` follows "&#": decimal digits, or 'x' and hexadecimal digits.
  int base = 10;
  if (!body.empty() && body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  // Catches both "&#;" and "&#x;", where no digits are left to parse.
  if (body.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, base);
  // from_chars stops at the first character that is no digit, so without the end check "65z" would
  // pass as 65. A number too large for 32 bits comes back as an error.
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  // Zero, numbers past the last Unicode code point and surrogate halves name no character that
  // could be written as UTF-8 text here: "xD800" is refused, while "x20AC" passes as 8364.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A missing attribute and one with an empty value look the same to callers, which compare the
// result with a non-empty text or store it as it is.
std::string attribute_or_empty(const ManifestNode& node, std::string_view name) {
  const auto found = node.attributes.find(std::string(name));
  return found == node.attributes.end() ? std::string() : found->second;
}

// Scans the whole list and returns the direct children in document order, comparing the tag with
// case. Grandchildren are left out because their parent index is that of the element between.
std::vector<std::size_t> children_named(std::span<const ManifestNode> nodes, std::size_t parent, std::string_view tag) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent == parent && nodes[i].name == tag) found.push_back(i);
  }
  return found;
}

bool is_version_part(std::string_view part) {
  // from_chars takes no leading plus, so one is dropped first and does not count towards the five
  // digits: "+65535" passes, while "65536" and "++1" do not.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty() || part.size() > kMaxUsbcVersionPartDigits || !std::ranges::all_of(part, is_name_digit))
    return false;
  std::uint32_t value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value <= kMaxUsbcVersionPart;
}

bool is_four_part_version(std::string_view version) {
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part = version.substr(start, dot == std::string_view::npos ? version.npos : dot - start);
    if (!is_version_part(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == kUsbcVersionParts;
}

// The manifest's member, checked against its own bytes and the package layout.
Result<const formats::sevenzip::ExtractedMetadataMember*> bind_manifest(
    std::span<const formats::sevenzip::ExtractedMetadataMember> members,
    const formats::sevenzip::ArchiveDirectory& layout, std::string_view path, std::string& entry_path) {
  // Taking the first match is enough, because read_installer_manifests has already refused members
  // whose paths differ at most in ASCII case.
  const auto member = std::ranges::find_if(
      members, [&](const auto& candidate) { return base::equal_ignore_ascii_case(candidate.path, path); });
  if (member == members.end()) return fail(std::string(kMissingManifestPrefix) + std::string(path));
  // The size is tested before the digests, so an oversized member is never hashed. Both recorded
  // digests must match the bytes, since the CRC-32 serves again below to tie the member to its
  // stream.
  if (member->bytes.empty() || member->bytes.size() > kMaxManifestBytes ||
      base::sha256_hex(member->bytes) != member->sha256 ||
      formats::sevenzip::digest_crc32(member->bytes) != member->crc32) {
    return fail(kContentBindingText);
  }
  const auto& entries = layout.summary.entries;
  std::optional<std::size_t> entry_index;
  // The loop runs to the end instead of stopping at the first match, so that a second entry of the
  // same path is noticed and refused.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!base::equal_ignore_ascii_case(entries[i].path, path)) continue;
    if (entry_index) return fail(kAmbiguousLayoutText);
    entry_index = i;
  }
  if (!entry_index) return fail(kAbsentFromLayoutText);
  const formats::sevenzip::ArchiveEntry& entry = entries[*entry_index];
  // A directory, or an entry whose size differs from the extracted bytes, cannot be the source of
  // this member even though its path matches.
  if (entry.directory || entry.bytes != member->bytes.size()) return fail(kAmbiguousLayoutText);
  const formats::sevenzip::EntryStream* stream = nullptr;
  // Streams refer to entries by index, and exactly one may claim this entry; none and several are
  // refused with different messages.
  for (const formats::sevenzip::EntryStream& candidate : layout.entry_streams) {
    if (candidate.entry != *entry_index) continue;
    if (stream != nullptr) return fail(kStreamBindingText);
    stream = &candidate;
  }
  if (stream == nullptr) return fail(kNoStreamText);
  // A stream without a recorded CRC is refused just like one with a different CRC, because nothing
  // would then link it to the checked bytes.
  if (stream->size != member->bytes.size() || !stream->crc || *stream->crc != member->crc32) {
    return fail(kStreamBindingText);
  }
  // The caller gets the path as the archive spells it, which may differ in case from the one asked
  // for. It is written on success alone. The returned pointer refers into `members`, which must
  // outlive its use.
  entry_path = entry.path;
  return &*member;
}

// The manifest rules name every fault of the markup in their own words, so the
// shared reader reports what it would otherwise judge itself: what stands
// outside the root, the declaration wherever it stands, and names as written.
// The decoding took the byte-order mark.
constexpr formats::xml::Options kManifestXmlOptions{.top_level = formats::xml::TopLevel::reported,
                                                    .refuse_instructions_and_types = true,
                                                    .declaration_anywhere = true,
                                                    .delimited_names = true,
                                                    .mark_taken = true};

// Compares each name with those before it, exactly as written, so names that differ in case count
// as different attributes.
bool has_duplicate_attribute(std::span<const formats::xml::Attribute> attributes) {
  for (std::size_t at = 0; at < attributes.size(); ++at) {
    for (std::size_t before = 0; before < at; ++before) {
      if (attributes[before].name == attributes[at].name) return true;
    }
  }
  return false;
}

Result<void> refused_markup(const formats::xml::PullReader& reader) {
  // A tag cut short after a repeated attribute is refused for the repeat, found first.
  if (reader.fault() == formats::xml::Fault::unterminated_tag && has_duplicate_attribute(reader.attributes())) {
    return fail(kXmlAttributeText);
  }
  // Turns the reader's fault into the manifest's own message. The two kinds that break out of the
  // switch share the general text for malformed markup.
  switch (reader.fault()) {
    case formats::xml::Fault::attributes: return fail(kXmlAttributeText);
    case formats::xml::Fault::declaration: return fail(kDeclarationInvalidText);
    case formats::xml::Fault::forbidden: return fail(kXmlForbiddenText);
    case formats::xml::Fault::markup:
    case formats::xml::Fault::unterminated_tag: break;
  }
  return fail(kXmlMalformedText);
}

// A letter must come first, then letters, digits, dots, underscores and hyphens may follow:
// "utf-8" passes and "8859-1" does not. Whether the name fits the bytes is decided later by the
// builder.
bool is_encoding_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// The pseudo-attributes of a declaration's body (what follows "<?xml"), each
// after white space, quoted, without "<" and named once.
Result<void> read_declaration(std::string_view body, ManifestDocumentBuilder& builder) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> encoding;
  std::vector<std::string_view> seen;
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < body.size() && is_xml_space(body[at])) ++at;
  };
  for (;;) {
    // Must be noted before the space is skipped. It refuses version="1.0"encoding="utf-8", where
    // the second name follows the quote directly, yet lets white space at the end of the body
    // pass, as the end is tested first.
    const bool spaced = at < body.size() && is_xml_space(body[at]);
    skip_space();
    if (at >= body.size()) break;
    if (!spaced) return fail(kDeclarationInvalidText);
    const std::size_t name_start = at;
    // The name runs up to white space or a character that cannot belong to it. If it stops at
    // anything but an equals sign, after optional space, the check below refuses the declaration.
    while (at < body.size() && !is_xml_space(body[at]) &&
           std::string_view("/>=<\"'").find(body[at]) == std::string_view::npos) {
      ++at;
    }
    const std::string_view name = body.substr(name_start, at - name_start);
    skip_space();
    if (name.empty() || at >= body.size() || body[at] != '=') return fail(kDeclarationInvalidText);
    ++at;
    skip_space();
    if (at >= body.size() || (body[at] != '"' && body[at] != '\'')) return fail(kDeclarationInvalidText);
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    const std::size_t close = body.find(body[at], at + 1);
    if (close == std::string_view::npos) return fail(kDeclarationInvalidText);
    const std::string_view value = body.substr(at + 1, close - at - 1);
    at = close + 1;
    if (value.find('<') != std::string_view::npos || std::ranges::find(seen, name) != seen.end()) {
      return fail(kDeclarationInvalidText);
    }
    seen.push_back(name);
    if (name == "version") {
      version = value;
    } else if (name == "encoding") {
      encoding = value;
    } else if (name != "standalone") {
      return fail(kDeclarationInvalidText);
    }
  }
  // Judged after the loop, so a malformed declaration is reported as such even when its encoding
  // name is bad as well.
  if (encoding && !is_encoding_name(*encoding)) return fail(kXmlEncodingInvalidText);
  return builder.declaration(version, encoding);
}

// One manifest's decoded text read event by event into its node list, every
// event handed to the manifest rules as it comes. Character data goes to the
// rules as one run up to the next markup, its references still in it, as the
// document spells it. `deadline` runs after every event and ends the reading
// with its failure.
Result<std::vector<ManifestNode>> read_manifest_nodes(const DecodedManifest& decoded,
                                                      const std::function<Result<void>()>& deadline) {
  ManifestDocumentBuilder builder(decoded.encoding);
  formats::xml::PullReader reader(decoded.text, kManifestXmlOptions);
  // The run of text and references not yet handed over, as a view of the text.
  const char* run_start = nullptr;
  const char* run_end = nullptr;
  // Hands over the pending run, if there is one, and clears it first so that it cannot be
  // delivered twice.
  const auto hand_over_run = [&]() -> Result<void> {
    if (run_start == nullptr) return {};
    const std::string_view run(run_start, static_cast<std::size_t>(run_end - run_start));
    run_start = nullptr;
    if (auto handed = builder.text(run); !handed) return handed;
    return deadline();
  };
  for (;;) {
    auto event = reader.next();
    if (!event) {
      // Text before the fault was read first, and is judged first.
      if (auto handed = hand_over_run(); !handed) return fail(handed.error());
      return fail(refused_markup(reader).error());
    }
    using formats::xml::EventKind;
    if (event->kind == EventKind::Text || event->kind == EventKind::Reference) {
      // A reference event carries the name without its delimiters, so the run is widened by one
      // byte on each side to take in "&" and ";". For a&amp;b the events a, amp and b become one
      // run of seven bytes. This relies on the events being views into decoded.text.
      const char* start = event->kind == EventKind::Text ? event->text.data() : event->name.data() - 1;
      const char* end =
          event->kind == EventKind::Text ? start + event->text.size() : event->name.data() + event->name.size() + 1;
      if (run_start == nullptr) run_start = start;
      run_end = end;
      continue;
    }
    // The run must go out before the event is handled, as the builder adds text to the innermost
    // open element. In <a>x</a> the x would otherwise arrive after a had been closed and be
    // refused as content outside the root.
    if (auto handed = hand_over_run(); !handed) return fail(handed.error());
    Result<void> handled;
    switch (event->kind) {
      case EventKind::StartTag: {
        // Tested ahead of the builder, whose own check for repeated names would report the
        // attribute limit instead.
        if (has_duplicate_attribute(reader.attributes())) return fail(kXmlAttributeText);
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const auto& attribute : reader.attributes()) {
          attributes.emplace_back(std::string(attribute.name), std::string(attribute.value));
        }
        handled = builder.start_element(event->name, attributes, event->empty_element);
        break;
      }
      case EventKind::EndTag:
        // An empty-element tag opened nothing for the rules to close.
        if (!event->empty_element) handled = builder.end_element();
        break;
      case EventKind::CData: handled = builder.cdata(event->text); break;
      case EventKind::Declaration: handled = read_declaration(event->text, builder); break;
      case EventKind::End: return builder.finish();
      // Comments carry nothing; instructions and document types are refused by the reader.
      default: break;
    }
    if (!handled) return fail(handled.error());
    if (auto in_time = deadline(); !in_time) return fail(in_time.error());
  }
}

}  // namespace

// Picks the encoding by the leading byte-order mark: FF FE means UTF-16LE, and anything else must
// be valid UTF-8. The mark itself is removed, as the XML reader is told it has been taken.
Result<DecodedManifest> decode_manifest_text(std::string_view bytes) {
  DecodedManifest decoded;
  // Both sides are plain char, so the comparison holds whether char is signed or not.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    const std::string_view units = bytes.substr(2);
    // UTF-16 units are two bytes long, so an odd count means the last one was cut off.
    if (units.size() % 2 != 0) return fail(kManifestTruncatedUtf16Text);
    auto text = base::decode_utf16le(units);
    if (!text) return fail(kManifestInvalidUtf16Text);
    decoded.text = std::move(*text);
    decoded.encoding = ManifestEncoding::Utf16;
  } else {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!base::is_valid_utf8(bytes)) return fail(kUnsupportedEncodingText);
    decoded.text = std::string(bytes);
  }
  // Measured on the decoded text because its length can differ from that of the raw bytes, which
  // bind_manifest limits separately.
  if (decoded.text.size() > kMaxDecodedManifestBytes || base::has_control_character_except_layout(decoded.text)) {
    return fail(kDecodedTextInvalidText);
  }
  return decoded;
}

// Accepts ASCII names that begin with a letter or underscore and hands the same view back. A colon
// is not among the allowed characters, so prefixed names such as "a:b" are refused here.
Result<std::string_view> check_installer_xml_name(std::string_view name) {
  const bool valid = !name.empty() && name.size() <= kMaxManifestNameBytes &&
                     (is_name_letter(name.front()) || name.front() == '_') && std::ranges::all_of(name, [](char c) {
                       return is_name_letter(c) || is_name_digit(c) || c == '-' || c == '.' || c == '_';
                     });
  if (!valid) return fail(kNameText);
  return name;
}

// Decodes the five predefined entities and numeric references in one pass, so decoded output is
// not read again: "&amp;lt;" gives "&lt;", not "<". Any other reference fails with the text the
// caller passes, which lets attributes and character data report differently.
Result<std::string> unescape_installer_xml(std::string_view text, std::string_view custom_entity_text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined{
      {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}}};
  std::string out;
  // A reference is never shorter than what it decodes to, so the output fits in the space
  // reserved.
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    const std::size_t semicolon = text.find(';', amp + 1);
    // A bare ampersand is refused too: either no semicolon follows, or the text up to the next one
    // matches no known name.
    if (semicolon == std::string_view::npos) return fail(custom_entity_text);
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    if (name.starts_with('#')) {
      const auto code_point = manifest_character_reference(name.substr(1));
      if (!code_point) return fail(custom_entity_text);
      base::append_utf8(out, *code_point);
    } else {
      const auto known = std::ranges::find(kPredefined, name, &std::pair<std::string_view, char>::first);
      if (known == kPredefined.end()) return fail(custom_entity_text);
      out.push_back(known->second);
    }
    at = semicolon + 1;
  }
  return out;
}

// Validates the tag and its attributes completely before storing anything, so a refused element
// adds neither a node nor bytes to the report total.
Result<void> ManifestDocumentBuilder::start_element(std::string_view tag,
                                                    std::span<const std::pair<std::string, std::string>> attributes,
                                                    bool empty_element) {
  // Tested before the element is added, so an empty element is held to the depth limit as well
  // although it is never pushed as open.
  if (open_.size() >= kMaxManifestDepth || nodes_.size() >= kMaxManifestNodes) return fail(kGraphLimitText);
  if (open_.empty() && root_seen_) return fail(kMultipleRootsText);
  if (auto name = check_installer_xml_name(tag); !name) return fail(name.error());
  ManifestNode node;
  node.name = std::string(tag);
  std::size_t element_bytes = tag.size();
  for (const auto& [name, escaped] : attributes) {
    if (auto checked = check_installer_xml_name(name); !checked) return fail(checked.error());
    // A prefixed form such as xmlns:x has already failed the name check because of its colon, so
    // this is left to catch the default namespace.
    if (name == "xmlns") return fail(kNamespaceText);
    auto value = unescape_installer_xml(escaped, kAttributeEntityText);
    if (!value) return fail(value.error());
    // Checked after decoding, since a numeric reference such as "&#1;" brings in a control
    // character that the raw text did not show.
    if (base::has_control_character_except_layout(*value)) return fail(kAttributeControlText);
    // The byte count starts with the tag's length and adds each name and decoded value. The tag
    // "file" with name="a.inf" counts 4 + 4 + 5 = 13 bytes.
    if (node.attributes.size() >= kMaxManifestAttributes ||
        element_bytes + name.size() + value->size() > kMaxManifestAttributeBytes || node.attributes.contains(name)) {
      return fail(kAttributeLimitText);
    }
    element_bytes += name.size() + value->size();
    node.attributes.emplace(name, std::move(*value));
  }
  // This total is shared with the character data counted in append, so many small elements and
  // much text use up the same budget.
  if (report_bytes_ + element_bytes > kMaxManifestReportBytes) return fail(kReportLimitText);
  report_bytes_ += element_bytes;
  // Parents are stored as indexes because pointers would not survive growth of the vector. A
  // parent is added before its children, so its index is always the smaller one.
  if (!open_.empty()) node.parent = open_.back();
  nodes_.push_back(std::move(node));
  root_seen_ = true;
  // An empty element has no content or closing step to wait for, so the next element becomes its
  // sibling.
  if (!empty_element) open_.push_back(nodes_.size() - 1);
  return {};
}

// Closes the innermost element, after which text and new elements belong to its parent again.
Result<void> ManifestDocumentBuilder::end_element() {
  if (open_.empty()) return fail(kUnmatchedCloseText);
  open_.pop_back();
  return {};
}

Result<void> ManifestDocumentBuilder::text(std::string_view escaped) {
  auto data = unescape_installer_xml(escaped, kCustomEntityText);
  if (!data) return fail(data.error());
  return append(*data);
}

// CDATA is taken literally, so "&amp;" inside it stays five characters.
Result<void> ManifestDocumentBuilder::cdata(std::string_view data) { return append(data); }

// Puts the delimiters back so that the same decoding rules apply as in running text: "lt" becomes
// "&lt;" and adds "<".
Result<void> ManifestDocumentBuilder::entity_reference(std::string_view name) {
  auto data = unescape_installer_xml("&" + std::string(name) + ";", kCustomEntityText);
  if (!data) return fail(data.error());
  return append(*data);
}

// Accepts at most one declaration, and only ahead of the root. The version is required and must be
// 1.0; the encoding may be left out, in which case the one found while decoding stands.
Result<void> ManifestDocumentBuilder::declaration(std::optional<std::string_view> version,
                                                  std::optional<std::string_view> encoding) {
  if (root_seen_ || declaration_seen_) return fail(kDeclarationUnsupportedText);
  declaration_seen_ = true;
  if (!version) return fail(kDeclarationInvalidText);
  if (*version != "1.0") return fail(kDeclarationUnsupportedText);
  if (!encoding) return {};
  // The condition chooses between one name for UTF-8 and the two joined by "or" for UTF-16. A
  // UTF-8 document that declares "utf-16" is therefore refused.
  const bool accepted = encoding_ == ManifestEncoding::Utf8 ? base::equal_ignore_ascii_case(*encoding, "utf-8")
                                                            : base::equal_ignore_ascii_case(*encoding, "utf-16") ||
                                                                  base::equal_ignore_ascii_case(*encoding, "utf-16le");
  if (!accepted) return fail(kEncodingContradictsText);
  return {};
}

// Common end point for text, CDATA and references, so the limits hold whichever way the data came
// in.
Result<void> ManifestDocumentBuilder::append(std::string_view data) {
  if (report_bytes_ + data.size() > kMaxManifestReportBytes) return fail(kReportLimitText);
  if (base::has_control_character_except_layout(data)) return fail(kDataControlText);
  report_bytes_ += data.size();
  // White space around the root is allowed and dropped, though it has been counted in the report
  // total by now.
  if (open_.empty()) {
    if (!std::ranges::all_of(data, is_xml_space)) return fail(kOutsideRootText);
    return {};
  }
  // Pieces on both sides of a child element are joined: <a>x<b/>y</a> leaves "xy" in a. The node
  // limit therefore applies to the sum of the pieces.
  std::string& text = nodes_[open_.back()].text;
  if (text.size() + data.size() > kMaxManifestNodeTextBytes) return fail(kNodeTextLimitText);
  text.append(data);
  return {};
}

// Succeeds once a root has been seen and all elements are closed. The node list is moved out, so
// the builder is spent afterwards.
Result<std::vector<ManifestNode>> ManifestDocumentBuilder::finish() {
  if (!root_seen_ || !open_.empty()) return fail(kEmptyOrTruncatedText);
  return std::move(nodes_);
}

// Without a parent the search is among the children of the root, which is node 0. None and several
// are told apart in the message, and both fail.
Result<std::size_t> find_unique_manifest_child(std::span<const ManifestNode> nodes, std::optional<std::size_t> parent,
                                               std::string_view tag) {
  const std::vector<std::size_t> found = children_named(nodes, parent.value_or(0), tag);
  if (found.empty()) return fail(std::string(kMissingChildPrefix) + std::string(tag));
  if (found.size() > 1) return fail(std::string(kAmbiguousChildPrefix) + std::string(tag));
  return found.front();
}

// The allowed characters leave out slashes, backslashes, colons and wildcards, so the name stays a
// single path component when it is appended to "PPC/". The rule for the first and last character
// also refuses "..", hidden-style names and trailing dots.
bool is_literal_file_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxLiteralFileNameBytes && name.front() != '.' && name.back() != '.' &&
         std::ranges::all_of(
             name, [](char c) { return is_name_letter(c) || is_name_digit(c) || c == '-' || c == '.' || c == '_'; }) &&
         !base::is_reserved_device_name(name);
}

// Has three outcomes: false if nothing matches, true for a single file, and a failure for a
// directory or a second match. Callers must keep absence apart from failure, as absence alone does
// not stop the review.
Result<bool> find_exact_archive_path(std::span<const formats::sevenzip::ArchiveEntry> entries, std::string_view path) {
  const formats::sevenzip::ArchiveEntry* first = nullptr;
  for (const formats::sevenzip::ArchiveEntry& entry : entries) {
    if (!base::equal_ignore_ascii_case(entry.path, path)) continue;
    if (first != nullptr) return fail(kAmbiguousSourceText);
    first = &entry;
  }
  if (first == nullptr) return false;
  if (first->directory) return fail(kAmbiguousSourceText);
  return true;
}

// Checks the USBC manifest section by section and stops at the first that is missing, ambiguous or
// unexpected, then notes what the setup manifest declares. The result is filled in along the way
// but reaches the caller only if all these checks pass.
Result<InstallerManifestReview> review_usbc_installer_manifests(
    std::span<const ManifestDocument> documents, std::span<const formats::sevenzip::ArchiveEntry> entries) {
  // Tests the index and the node list before touching the root. If no name is given, the root's
  // name attribute is not looked at.
  const auto root_is = [&](std::size_t index, std::string_view tag, std::optional<std::string_view> name) {
    if (documents.size() <= index || documents[index].nodes.empty()) return false;
    const ManifestNode& root = documents[index].nodes.front();
    return root.name == tag && (!name || (root.attributes.contains("name") && root.attributes.at("name") == *name));
  };
  if (!root_is(0, "setup", std::nullopt) || !root_is(1, "nvi", "Display.Driver") || !root_is(2, "nvi", "USBC")) {
    return fail(kIdentityText);
  }
  const std::span<const ManifestNode> usbc = documents[2].nodes;
  InstallerManifestReview review;
  // These paths and names are fixed expectations, not values read from the manifest; the INF name
  // and phase are compared with the manifest further down.
  review.package_id = "USBC";
  review.manifest_path = documents[2].path;
  review.source_inf_path = "PPC/nvppc.inf";
  review.source_catalog_path = "PPC/nvppc.cat";
  review.driver_binary_path = "PPC/UcmCxUcsiNvppc.sys";
  review.extension_path = "PPC/USBCExt.dll";
  review.install_phase = "installUSBCDriver";
  review.install_inf_name = "nvppc.inf";
  review.matching_hardware_decision = "notEvaluated";
  review.copy_inf_satisfied = false;

  auto strings = find_unique_manifest_child(usbc, std::nullopt, "strings");
  if (!strings) return fail(strings.error());
  std::vector<std::size_t> versions;
  for (std::size_t child : children_named(usbc, *strings, "string")) {
    if (attribute_or_empty(usbc[child], "name") == "version") versions.push_back(child);
  }
  if (versions.empty()) return fail(kVersionMissingText);
  review.version = attribute_or_empty(usbc[versions.front()], "value");
  const std::string root_version = attribute_or_empty(usbc.front(), "version");
  if (versions.size() > 1 || !is_four_part_version(review.version) ||
      (root_version != kVersionPlaceholder && root_version != review.version)) {
    return fail(kVersionText);
  }

  auto manifest = find_unique_manifest_child(usbc, std::nullopt, "manifest");
  if (!manifest) return fail(manifest.error());
  std::set<std::string> declared;
  for (std::size_t child : children_named(usbc, *manifest, "file")) {
    const std::string name = attribute_or_empty(usbc[child], "name");
    // Names are compared in lower case, so "USBC.nvi" and "usbc.nvi" count as one file declared
    // twice. The name keeps its original spelling in the result.
    if (!is_literal_file_name(name) || !declared.insert(base::ascii_lower(name)).second) {
      return fail(kFileDeclarationText);
    }
    const std::string archive_path = "PPC/" + name;
    // An absent file is recorded rather than refused, and manifest_issues later reports it; only
    // an ambiguous path or a directory fails here.
    auto present = find_exact_archive_path(entries, archive_path);
    if (!present) return fail(present.error());
    review.declared_files.push_back(
        {.name = name, .archive_path = archive_path, .archive_present = *present, .node = child});
  }
  // Requires the files to be declared, not to be present in the archive.
  for (std::string_view required : kRequiredUsbcFiles) {
    if (!declared.contains(std::string(required)))
      return fail(std::string(kRequiredFilePrefix) + std::string(required));
  }

  auto dependencies = find_unique_manifest_child(usbc, std::nullopt, "dependencies");
  if (!dependencies) return fail(dependencies.error());
  for (std::size_t child : children_named(usbc, *dependencies, "package")) {
    if (attribute_or_empty(usbc[child], "type") == "requires") {
      review.requires_packages.push_back(attribute_or_empty(usbc[child], "package"));
    }
  }
  // Other required packages are kept in the list, but Display.Driver must occur exactly once among
  // them.
  if (std::ranges::count(review.requires_packages, std::string("Display.Driver")) != 1) return fail(kDependencyText);

  auto extensions = find_unique_manifest_child(usbc, std::nullopt, "extensions");
  if (!extensions) return fail(extensions.error());
  const std::vector<std::size_t> extension = children_named(usbc, *extensions, "extension");
  // The spelling is compared with case here, unlike in the list of declared files.
  if (extension.size() != 1 || attribute_or_empty(usbc[extension.front()], "file") != "USBCExt.dll") {
    return fail(kExtensionText);
  }

  auto constraints = find_unique_manifest_child(usbc, std::nullopt, "constraints");
  if (!constraints) return fail(constraints.error());
  // Goes through the nodes directly because children of any tag count as checks, and the tag
  // itself is kept as the kind. Each one is stored as unevaluated.
  for (std::size_t i = 0; i < usbc.size(); ++i) {
    if (usbc[i].parent != *constraints) continue;
    review.support_checks.push_back({.name = attribute_or_empty(usbc[i], "name"),
                                     .kind = usbc[i].name,
                                     .level = attribute_or_empty(usbc[i], "level"),
                                     .node = i,
                                     .evaluated = false});
  }

  auto phases = find_unique_manifest_child(usbc, std::nullopt, "phases");
  if (!phases) return fail(phases.error());
  // Each step searches only inside the element found before it, so an inf element elsewhere in the
  // manifest cannot stand in for the one under device.
  auto device = find_unique_manifest_child(usbc, *phases, "device");
  if (!device) return fail(device.error());
  auto inf = find_unique_manifest_child(usbc, *device, "inf");
  if (!inf) return fail(inf.error());
  if (attribute_or_empty(usbc[*inf], "name") != "nvppc.inf" ||
      attribute_or_empty(usbc[*device], "phase") != "installUSBCDriver") {
    return fail(kDevicePhaseText);
  }

  const std::span<const ManifestNode> setup = documents[0].nodes;
  auto install = find_unique_manifest_child(setup, std::nullopt, "install");
  if (!install) return fail(install.error());
  // From here on the setup manifest sets flags and nothing else: a search or sub-package that does
  // not match leaves its flag unset instead of failing. The escaped literal below stands for two
  // asterisks, a backslash and an asterisk.
  for (std::size_t search : children_named(setup, *install, "search")) {
    if (attribute_or_empty(setup[search], "dir") != ".") continue;
    for (std::size_t select : children_named(setup, search, "select")) {
      if (attribute_or_empty(setup[select], "name") == "**\\*") review.setup_search_declared = true;
    }
  }
  for (std::size_t sub : children_named(setup, *install, "sub-package")) {
    if (attribute_or_empty(setup[sub], "name") == "Display.Driver") review.display_package_declared = true;
  }
  // Copied because relocation_declared takes a vector, while this function was given a span.
  const std::vector<ManifestDocument> all(documents.begin(), documents.end());
  review.relocation_declared = relocation_declared(all);
  auto display_source = find_exact_archive_path(entries, kDisplayRelocatedInf);
  if (!display_source) return fail(display_source.error());
  review.display_source_present = *display_source;
  return review;
}

Result<InstallerDocuments> read_installer_manifests(std::span<const formats::sevenzip::ExtractedMetadataMember> members,
                                                    const formats::sevenzip::ArchiveDirectory& layout,
                                                    const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  const auto started = clock.now();
  // Cancellation is tested before the time limit, so it is the one reported when both apply. The
  // limit runs from the start of this call and covers all manifests together, not each one.
  const auto deadline = [&]() -> Result<void> {
    if (cancel.load()) return fail(ErrorKind::cancelled, kManifestCancelledText);
    if (clock.now() - started > kManifestReadingLimit) return fail(ErrorKind::timed_out, kManifestDeadlineText);
    return {};
  };
  if (auto in_time = deadline(); !in_time) return fail(in_time.error());
  // The counts are tested before any loop over the members or the layout, which bounds the work
  // those loops can do.
  if (members.size() > kMaxInstallerMembers || layout.summary.entries.size() > kMaxInstallerLayoutEntries ||
      layout.entry_streams.size() > kMaxInstallerLayoutStreams) {
    return fail(kCountText);
  }
  std::set<std::string> paths;
  // Paths are compared in lower case to agree with the case-blind lookup in bind_manifest;
  // otherwise "PPC/USBC.nvi" and "ppc/usbc.nvi" could both match there.
  for (const auto& member : members) {
    if (!paths.insert(base::ascii_lower(member.path)).second) return fail(kDuplicatePathsText);
  }
  InstallerDocuments result;
  // The order matters, because the review expects setup at index 0, Display.Driver at 1 and USBC
  // at 2.
  for (std::string_view path : {kSetupManifestPath, kDisplayManifestPath, kUsbcManifestPath}) {
    if (auto in_time = deadline(); !in_time) return fail(in_time.error());
    std::string entry_path;
    auto member = bind_manifest(members, layout, path, entry_path);
    if (!member) return fail(member.error());
    auto decoded = decode_manifest_text((*member)->bytes);
    if (!decoded) return fail(decoded.error());
    auto nodes = read_manifest_nodes(*decoded, deadline);
    if (!nodes) return fail(nodes.error());
    result.documents.push_back({.path = std::move(entry_path),
                                .sha256 = (*member)->sha256,
                                .bytes = (*member)->bytes.size(),
                                .nodes = std::move(*nodes)});
  }
  // The review has to come before the issues, which are partly built from its list of declared
  // files.
  auto review = review_usbc_installer_manifests(result.documents, layout.summary.entries);
  if (!review) return fail(review.error());
  result.ppc = std::move(*review);
  result.issues = manifest_issues(result.documents, result.ppc);
  return result;
}

// True if one copyFile node, in any of the documents, names both the expected source and the
// expected target; two nodes with one half each do not count. Backslashes are turned first, so
// "PPC\nvppc.inf" matches as well, but case must agree.
bool relocation_declared(const std::vector<ManifestDocument>& documents) {
  for (const ManifestDocument& document : documents) {
    for (const ManifestNode& node : document.nodes) {
      if (node.name != "copyFile") {
        continue;
      }
      auto source = node.attributes.find("source");
      auto target = node.attributes.find("target");
      if (source != node.attributes.end() && target != node.attributes.end() &&
          with_forward_slashes(source->second) == "PPC/nvppc.inf" &&
          with_forward_slashes(target->second) == "Display.Driver/nvppc.inf") {
        return true;
      }
    }
  }
  return false;
}

// Starts with two fixed issues, so the list is never empty, then adds includes in document order
// and absent files in the order they were declared. A node index counts within the manifest named
// beside it.
std::vector<ManifestIssue> manifest_issues(const std::vector<ManifestDocument>& documents,
                                           const InstallerManifestReview& ppc) {
  std::vector<ManifestIssue> issues{
      {.code = "vendorConditionsNotEvaluated",
       .manifest_path = "PPC/USBC.nvi",
       .node = std::nullopt,
       .reason = "Installer2 expressions and custom support callbacks are unevaluated declarations; no hardware "
                 "exclusion can be inferred"},
      {.code = "copyInfLayoutUnresolved",
       .manifest_path = "Display.Driver/DisplayDriver.nvi",
       .node = std::nullopt,
       .reason = "The separate PPC package declaration does not establish Windows CopyINF source layout or staging "
                 "of its complete driver package"}};
  for (const ManifestDocument& document : documents) {
    for (std::uint64_t index = 0; index < document.nodes.size(); ++index) {
      const ManifestNode& node = document.nodes[index];
      // An include is reported with the name it gives, and its target is not loaded.
      if (node.name == "include") {
        issues.push_back({.code = "externalInstallerIncludeNotResolved",
                          .manifest_path = document.path,
                          .node = index,
                          .reason = "Vendor include retained as inert metadata: " + attribute_or_empty(node, "name")});
      }
    }
  }
  for (const ManifestDeclaredFile& file : ppc.declared_files) {
    if (!file.archive_present) {
      issues.push_back({.code = "missingDeclaredPackageFile",
                        .manifest_path = ppc.manifest_path,
                        .node = file.node,
                        .reason = "Declared package file is absent at its exact archive path: " + file.name});
    }
  }
  return issues;
}

}  // namespace quillet::vendors::nvidia
