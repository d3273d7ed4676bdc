#pragma once

// A bounded pull reader of XML documents from outside, shared by the vendor
// sources that read metadata lists, licence pages and deployment catalogs.
// Every kind of markup comes out as its own event, so each caller decides what
// it accepts: a caller that refuses references sees them, rather than finding
// them already replaced in the text. The reader checks the syntax of tags and
// that every end tag closes the element it names; it resolves no reference,
// reads no document type and fetches nothing.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::formats::xml {

// Elements open at once; deeper documents are refused before the stack grows.
inline constexpr std::size_t kMaxOpenElements = 256;

enum class EventKind {
  // `name` is the element's name. An empty-element tag (<a/>) is followed by its own end tag event.
  StartTag,
  // `name` is the element's name, already checked against its start tag.
  EndTag,
  // Character data between markup, exactly as written (no reference inside it).
  Text,
  // The content of a CDATA section.
  CData,
  // The content of a comment.
  Comment,
  // The XML declaration at the start of the document; `text` is what follows "<?xml".
  Declaration,
  // `name` is the target, `text` the rest.
  ProcessingInstruction,
  // `text` is everything between "<!DOCTYPE" and its closing ">".
  DocumentType,
  // An entity reference (`name` "amp" for "&amp;") or a character reference
  // (`name` "#38" or "#x26"), unresolved.
  Reference,
  // The input ran out; elements may still be open (see depth()).
  End,
};

struct Event {
  EventKind kind = EventKind::End;
  std::string_view name{};
  std::string_view text{};
  // Set on both events of an empty-element tag, which some callers count as
  // one tag that opens nothing.
  bool empty_element = false;
};

// One attribute of the latest start tag, its value exactly as written between
// the quotes (references unresolved).
struct Attribute {
  std::string_view name{};
  std::string_view value{};
};

// Who judges what stands outside the root element. By default the reader
// refuses text, references and CDATA there, a second root, a document type
// after the root and an end tag with nothing open; a caller with its own words
// for those faults has them reported as events instead, at depth() 0.
enum class TopLevel { refused, reported };

// What a strict caller asks of the reader beyond its defaults.
struct Options {
  TopLevel top_level = TopLevel::refused;
  // A processing instruction ("<?" other than the XML declaration) or a
  // document type ("<!DOCTYPE") refused where its markup begins, unread.
  bool refuse_instructions_and_types = false;
  // The XML declaration reported wherever markup may stand, for a caller that
  // judges its place in its own words.
  bool declaration_anywhere = false;
  // Names read as the bytes up to white space, "/", ">", "=", "<" or a quote,
  // for a caller that checks every name by its own rule; a start tag or an
  // attribute still needs one.
  bool delimited_names = false;
  // For a caller that took the document's byte-order mark while decoding it:
  // a mark still standing first is content.
  bool mark_taken = false;
};

// Where a failure was found, for a caller that words those faults apart.
enum class Fault {
  markup,
  // Among a start tag's attributes.
  attributes,
  // The document ended inside a start tag.
  unterminated_tag,
  // The XML declaration has no end.
  declaration,
  // A processing instruction or document type, refused by Options.
  forbidden,
};

class PullReader {
 public:
  // A leading UTF-8 byte-order mark is passed over (Windows tools write one)
  // unless Options::mark_taken.
  explicit PullReader(std::string_view document, TopLevel top_level = TopLevel::refused);
  PullReader(std::string_view document, const Options& options);

  // The next event; views stay valid as long as the document. After a failure
  // or the End event every later call answers the same.
  Result<Event> next();

  // Elements open now.
  std::size_t depth() const { return open_.size(); }

  // The attributes of the latest start tag, in the order written (after a
  // failure inside a start tag, those read before it); valid until the next
  // call of next().
  std::span<const Attribute> attributes() const { return attributes_; }

  // Whether the failure was found among a start tag's attributes, for a
  // caller that words that fault apart from other malformed markup.
  bool failed_in_attributes() const { return fault_ == Fault::attributes || fault_ == Fault::unterminated_tag; }

  // Where the failure was found; meaningful once next() has failed.
  Fault fault() const { return fault_; }

 private:
  Result<Event> markup();
  Result<Event> start_tag();
  Result<Event> end_tag();
  Result<Event> bang();
  Result<Event> question();
  Result<Event> reference();
  Result<std::string_view> name();
  Result<void> attributes(bool& empty_element);
  void skip_space();
  std::unexpected<Error> malformed(std::string_view what, Fault fault = Fault::markup);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_{};
  std::vector<Attribute> attributes_{};
  Options options_{};
  bool report_top_level_ = false;
  Fault fault_ = Fault::markup;
  bool seen_root_ = false;
  bool seen_markup_ = false;
  // Set after an empty-element tag: its end tag event comes next.
  bool pending_end_ = false;
  bool done_ = false;
  std::optional<Error> failure_{};
};

// Text with the five predefined entities and the decimal and hexadecimal
// character references (of a Unicode scalar value other than U+0000) resolved;
// nothing when another reference stands in it. With `keep_lone_ampersand`, an
// "&" that begins no reference (a name or "#" form closed by ";") stays as
// written, as browsers read it; otherwise it too gives nothing.
std::optional<std::string> unescape(std::string_view text, bool keep_lone_ampersand);

}  // namespace quillet::formats::xml
