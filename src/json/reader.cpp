/*
 * Walks a JSON text once from front to back, checking the grammar as it goes and handing out one
 * value at a time without building a tree. A caller opens a container with begin_object() or
 * begin_array(), alternates next_key() or next_element() with reading or skipping the value until
 * the closer, and ends with finish(). peek() skips whitespace, classifies the next byte and sets
 * token_start_, where most errors point; the scan functions then move pos_ past the token. Strings
 * with escapes share the one scratch_ buffer, so a view of one holds only until the next is
 * decoded.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/utf8.h"

namespace quillet::json {
namespace {

// Bytes that a string may hold as they are; the rest need a closer look
// (quote, backslash, control characters, the start of a multi-byte sequence).
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up stay false, so scan_string() stops at them and has the whole sequence
  // checked.
  for (int byte = 0x20; byte < 0x80; ++byte) {
    plain[byte] = byte != '"' && byte != '\\';
  }
  return plain;
}();

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence starting with a byte >= 0x80, or 0 for
// an overlong form, an encoded surrogate, a value beyond U+10FFFF or a cut sequence.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  std::size_t length = 0;
  // Most lead bytes allow any continuation byte second; the four special leads below narrow one
  // end of this range, which is enough to settle the sequence's validity.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // 0xC0 and 0xC1 could only encode values below 0x80, which fit in one byte, so they fall through
  // to the final refusal.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes.
    second_low = 0xA0;
  } else if (lead == 0xED) {
    length = 3;
    // ED 9F BF is U+D7FF, the last value before the surrogates.
    second_high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    second_low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    // F4 8F BF BF is U+10FFFF.
    second_high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so bytes[1] is not read when the text ends after the lead byte.
  if (available < length || bytes[1] < second_low || bytes[1] > second_high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kLowSurrogateLast = 0xDFFF;

// End and Invalid also come out as "null", but type_error() returns for both before it uses the
// name.
std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Object: return "object";
    case ValueKind::Array: return "array";
    case ValueKind::String: return "string";
    case ValueKind::Number: return "number";
    case ValueKind::Boolean: return "boolean";
    default: return "null";
  }
}

// False when the (already checked) lexeme does not fit in T.
template <class T>
bool parse_decimal(std::string_view lexeme, T& value) {
  // Where the parse stopped is not compared, because scan_integer() has already limited the lexeme
  // to an optional minus sign and digits.
  return std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value).ec == std::errc{};
}

std::string nesting_error_text() { return "nesting deeper than " + std::to_string(kNestingBudget - 1) + " levels"; }

}  // namespace

Reader::Reader(std::string_view text, Positions positions) : text_(text), positions_(positions) {}

Error Reader::error_at(std::size_t offset, std::string_view sentence) const {
  std::string text(sentence);
  if (positions_ == Positions::Omitted) {
    return Error{std::move(text)};
  }
  const std::string_view before = text_.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  text += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
  return Error{std::move(text)};
}

// Points at the start of the current token even after a scan has moved pos_ beyond it.
Error Reader::error(std::string_view sentence) const { return error_at(token_start_, sentence); }

// Moves over whitespace but not the value, so calling it again gives the same answer. Punctuation
// such as `,` or `}` comes back as Invalid with pos_ on it; callers that expect punctuation look
// at the byte themselves, after ruling out the end of the text.
ValueKind Reader::peek() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) {
    ++pos_;
  }
  token_start_ = pos_;
  if (pos_ == text_.size()) {
    return ValueKind::End;
  }
  const char c = text_[pos_];
  switch (c) {
    case '{': return ValueKind::Object;
    case '[': return ValueKind::Array;
    case '"': return ValueKind::String;
    case 't':
    case 'f': return ValueKind::Boolean;
    case 'n': return ValueKind::Null;
    default: return c == '-' || is_digit(c) ? ValueKind::Number : ValueKind::Invalid;
  }
}

// Scans a literal or number before calling it the wrong type, so that `tru` is reported as an
// invalid literal and not as an unexpected boolean. This may move pos_, which leaves the reader
// unfit to retry the value.
Error Reader::type_error(std::string_view expected) {
  const ValueKind kind = peek();
  std::string found(kind_name(kind));
  switch (kind) {
    case ValueKind::End: return error_at(pos_, "unexpected end of input");
    case ValueKind::Invalid: return error_at(pos_, "expected a value");
    case ValueKind::Boolean:
      if (auto literal = expect_literal(text_[pos_] == 't' ? "true" : "false"); !literal) {
        return literal.error();
      }
      break;
    case ValueKind::Null:
      if (auto literal = expect_literal("null"); !literal) {
        return literal.error();
      }
      break;
    case ValueKind::Number: {
      auto number = scan_number();
      if (!number) {
        return number.error();
      }
      found += " `" + std::string(number->text) + "`";
      break;
    }
    default: break;
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

// Compares only the literal's own bytes. In `truex` the `x` stays at pos_, where the following
// next_key(), next_element() or finish() refuses it.
Result<void> Reader::expect_literal(std::string_view literal) {
  if (text_.substr(pos_, literal.size()) != literal) {
    return std::unexpected(error_at(pos_, "invalid literal"));
  }
  pos_ += literal.size();
  return {};
}

// False leaves the value unread, with only whitespace passed, so the caller can go on to read it
// as another type.
Result<bool> Reader::consume_null() {
  if (peek() != ValueKind::Null) {
    return false;
  }
  if (auto literal = expect_literal("null"); !literal) {
    return std::unexpected(std::move(literal.error()));
  }
  return true;
}

Result<bool> Reader::read_bool() {
  if (peek() != ValueKind::Boolean) {
    return std::unexpected(type_error("a boolean"));
  }
  const bool value = text_[pos_] == 't';
  if (auto literal = expect_literal(value ? "true" : "false"); !literal) {
    return std::unexpected(std::move(literal.error()));
  }
  return value;
}

Result<std::uint32_t> Reader::read_hex4(std::size_t at) const {
  if (text_.size() - at < 4) {
    return std::unexpected(error_at(text_.size(), "unexpected end of input"));
  }
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text_[i];
    std::uint32_t digit = 0;
    if (is_digit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::unexpected(error_at(i, "invalid unicode escape"));
    }
    value = value * 16 + digit;
  }
  return value;
}

// Decodes the escape at `at` (a backslash) into scratch_ and moves `at` past it.
Result<void> Reader::append_escape(std::size_t& at) {
  if (text_.size() - at < 2) {
    return std::unexpected(error_at(text_.size(), "unexpected end of input"));
  }
  const char kind = text_[at + 1];
  char simple = 0;
  switch (kind) {
    case '"':
    case '\\':
    case '/': simple = kind; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error_at(at, "invalid escape"));
  }
  if (kind != 'u') {
    scratch_ += simple;
    at += 2;
    return {};
  }
  const std::size_t escape_start = at;
  auto unit = read_hex4(at + 2);
  if (!unit) {
    return std::unexpected(std::move(unit.error()));
  }
  at += 6;
  std::uint32_t code_point = *unit;
  // A low surrogate may only follow a high one, and that case is consumed further down, so one met
  // here stands alone.
  if (code_point >= kLowSurrogateFirst && code_point <= kLowSurrogateLast) {
    return std::unexpected(error_at(escape_start, "unpaired surrogate in string"));
  }
  if (code_point >= kHighSurrogateFirst && code_point < kLowSurrogateFirst) {
    if (text_.substr(at, 2) != "\\u") {
      return std::unexpected(error_at(escape_start, "unpaired surrogate in string"));
    }
    auto low = read_hex4(at + 2);
    if (!low) {
      return std::unexpected(std::move(low.error()));
    }
    if (*low < kLowSurrogateFirst || *low > kLowSurrogateLast) {
      return std::unexpected(error_at(escape_start, "unpaired surrogate in string"));
    }
    code_point = 0x10000 + ((code_point - kHighSurrogateFirst) << 10) + (*low - kLowSurrogateFirst);
    at += 6;
  }
  base::append_utf8(scratch_, code_point);
  return {};
}

// Reads the string at pos_ (its opening quote). Strings without escapes are
// handed out as views of the input; the others are decoded into scratch_.
Result<std::string_view> Reader::scan_string() {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t at = pos_ + 1;
  // Start of the bytes not yet copied to scratch_. Plain and multi-byte characters only extend the
  // run; it is copied in one piece at an escape or at the closing quote.
  std::size_t run_start = at;
  bool decoded = false;
  for (;;) {
    while (at < text_.size() && kPlainStringByte[bytes[at]]) {
      ++at;
    }
    // Must come before bytes[at] is read, since the loop above also stops at the end of the text.
    if (at == text_.size()) {
      return std::unexpected(error_at(at, "unexpected end of input"));
    }
    const unsigned char c = bytes[at];
    if (c == '"') {
      const std::string_view run = text_.substr(run_start, at - run_start);
      // pos_ moves only once the closing quote is found; the errors below leave it at the opening
      // quote.
      pos_ = at + 1;
      if (!decoded) {
        return run;
      }
      scratch_ += run;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      // scratch_ is cleared at the first escape and not on entry, so a string without escapes
      // leaves an earlier decoded one intact.
      if (!decoded) {
        scratch_.clear();
        decoded = true;
      }
      scratch_ += text_.substr(run_start, at - run_start);
      if (auto escape = append_escape(at); !escape) {
        return std::unexpected(std::move(escape.error()));
      }
      run_start = at;
    } else if (c < 0x20) {
      return std::unexpected(error_at(at, "control character in string"));
    } else {
      const std::size_t length = utf8_sequence_length(bytes + at, text_.size() - at);
      if (length == 0) {
        return std::unexpected(error_at(at, "invalid UTF-8 in string"));
      }
      at += length;
    }
  }
}

Result<std::string_view> Reader::read_string_view() {
  if (peek() != ValueKind::String) {
    return std::unexpected(type_error("a string"));
  }
  return scan_string();
}

// Copies the text, so the result does not depend on scratch_ or the input, unlike the view from
// read_string_view().
Result<void> Reader::read_string(std::string& out) {
  auto text = read_string_view();
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  out.assign(*text);
  return {};
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? starting at token_start_.
Result<Reader::Number> Reader::scan_number() {
  Number number;
  std::size_t at = token_start_;
  const auto digit_at = [&](std::size_t i) { return i < text_.size() && is_digit(text_[i]); };
  const auto skip_digits = [&] {
    if (!digit_at(at)) {
      return false;
    }
    while (digit_at(at)) {
      ++at;
    }
    return true;
  };
  if (text_[at] == '-') {
    ++at;
  }
  if (digit_at(at) && text_[at] == '0') {
    ++at;
    // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
    if (digit_at(at)) {
      return std::unexpected(error("invalid number"));
    }
  } else if (!skip_digits()) {
    return std::unexpected(error("invalid number"));
  }
  if (at < text_.size() && text_[at] == '.') {
    ++at;
    number.integral = false;
    if (!skip_digits()) {
      return std::unexpected(error("invalid number"));
    }
  }
  if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
    ++at;
    // An exponent makes the number non-integral whatever its value, so scan_integer() refuses
    // `1e3`.
    number.integral = false;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
      ++at;
    }
    if (!skip_digits()) {
      return std::unexpected(error("invalid number"));
    }
  }
  number.text = text_.substr(token_start_, at - token_start_);
  pos_ = at;
  return number;
}

Result<std::string_view> Reader::scan_integer(std::string_view expected) {
  if (peek() != ValueKind::Number) {
    return std::unexpected(type_error(expected));
  }
  auto number = scan_number();
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  if (!number->integral) {
    return std::unexpected(error("invalid type: floating-point number `" + std::string(number->text) + "`, expected " +
                                 std::string(expected)));
  }
  return number->text;
}

Error Reader::out_of_range(std::string_view lexeme, std::string_view expected) const {
  return error("invalid value: `" + std::string(lexeme) + "`, expected " + std::string(expected));
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto lexeme = scan_integer(expected);
  if (!lexeme) {
    return std::unexpected(std::move(lexeme.error()));
  }
  // from_chars takes no minus sign for an unsigned type, so `-0` is refused too.
  std::uint64_t value = 0;
  // With a max of 255, `256` parses and fails the second test, while 18446744073709551616 does not
  // fit in 64 bits and fails the first.
  if (!parse_decimal(*lexeme, value) || value > max) {
    return std::unexpected(out_of_range(*lexeme, expected));
  }
  return value;
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  auto lexeme = scan_integer(expected);
  if (!lexeme) {
    return std::unexpected(std::move(lexeme.error()));
  }
  std::int64_t value = 0;
  // Unlike read_unsigned(), this accepts `-0`, as 0.
  if (!parse_decimal(*lexeme, value) || value < min || value > max) {
    return std::unexpected(out_of_range(*lexeme, expected));
  }
  return value;
}

Result<Reader::Number> Reader::read_number() {
  if (peek() != ValueKind::Number) {
    return std::unexpected(type_error("a number"));
  }
  return scan_number();
}

Result<double> Reader::read_decimal() {
  constexpr std::string_view kExpected = "a 64-bit floating-point number";
  if (peek() != ValueKind::Number) {
    return std::unexpected(type_error(kExpected));
  }
  auto number = scan_number();
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  double value = 0;
  const char* const end = number->text.data() + number->text.size();
  const auto [stop, failure] = std::from_chars(number->text.data(), end, value);
  // The exponent is cut off so that its digits do not count as the number's own: `0e5` is a true
  // zero, while `1e-400` has a nonzero mantissa and is refused as too small instead of turning
  // into 0.
  const std::string_view mantissa = number->text.substr(0, number->text.find_first_of("eE"));
  const bool underflow = value == 0 && mantissa.find_first_of("123456789") != std::string_view::npos;
  if (failure != std::errc{} || stop != end || !std::isfinite(value) || underflow) {
    return std::unexpected(out_of_range(number->text, kExpected));
  }
  return value;
}

Result<void> Reader::open() {
  // The last unit of the budget is not spent, which is why the message names kNestingBudget - 1
  // levels. The matching closer gives the unit back in next_key() or next_element().
  if (budget_ <= 1) {
    return std::unexpected(error(nesting_error_text()));
  }
  --budget_;
  ++pos_;
  // One flag serves all levels: the first next_key() or next_element() inside the container clears
  // it, so it is false again when reading returns to the outer container.
  container_start_ = true;
  return {};
}

Result<void> Reader::begin_object() {
  if (peek() != ValueKind::Object) {
    return std::unexpected(type_error("an object"));
  }
  return open();
}

Result<void> Reader::begin_array() {
  if (peek() != ValueKind::Array) {
    return std::unexpected(type_error("an array"));
  }
  return open();
}

// Reads `"key"` and its `:` at pos_ (after whitespace).
Result<void> Reader::read_key_colon(std::optional<std::string_view>& key) {
  // Sets the error position itself, as the callers have already skipped the whitespace.
  token_start_ = pos_;
  if (pos_ == text_.size()) {
    return std::unexpected(error("unexpected end of input"));
  }
  if (text_[pos_] != '"') {
    return std::unexpected(error("expected a key"));
  }
  auto text = scan_string();
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) {
    ++pos_;
  }
  if (pos_ == text_.size()) {
    return std::unexpected(error_at(pos_, "unexpected end of input"));
  }
  if (text_[pos_] != ':') {
    return std::unexpected(error_at(pos_, "expected `:`"));
  }
  ++pos_;
  key = *text;
  return {};
}

// An empty optional means the object has closed. Otherwise pos_ is just past the colon, and the
// value must be read or skipped before the next call. A key with escapes is a view of scratch_, so
// it has to be used or copied before a value with escapes is read.
Result<std::optional<std::string_view>> Reader::next_key() {
  const bool first = std::exchange(container_start_, false);
  const ValueKind kind = peek();
  std::optional<std::string_view> key;
  if (kind == ValueKind::End) {
    return std::unexpected(error("unexpected end of input"));
  }
  if (text_[pos_] == '}') {
    ++pos_;
    ++budget_;
    return key;
  }
  if (!first) {
    if (text_[pos_] != ',') {
      return std::unexpected(error("expected `,` or `}`"));
    }
    ++pos_;
    // Moves to the key. A `}` here fails as "expected a key", which is how a trailing comma is
    // refused.
    peek();
  }
  if (auto read = read_key_colon(key); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return key;
}

Result<bool> Reader::next_element() {
  const bool first = std::exchange(container_start_, false);
  const ValueKind kind = peek();
  if (kind == ValueKind::End) {
    return std::unexpected(error("unexpected end of input"));
  }
  if (text_[pos_] == ']') {
    ++pos_;
    ++budget_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') {
      return std::unexpected(error("expected `,` or `]`"));
    }
    // Nothing checks here that an element follows the comma; for `[1,]` this returns true and
    // reading the element then fails at the `]`.
    ++pos_;
  }
  return true;
}

// Applies the same string, number and literal checks as reading does, so a malformed value fails
// even when skipped. Nesting is tracked here alone, without touching budget_ or container_start_.
// For `[1,{"a":2}]` the stack grows to `]`, then `]}`, and shrinks to empty at the last bracket.
Result<void> Reader::skip_value() {
  // The closers of the containers open inside the skipped value: a heap stack
  // rather than recursion, so any depth is passed over.
  std::string closers;
  for (;;) {
    // Here a value is due.
    const ValueKind kind = peek();
    Result<void> step;
    switch (kind) {
      case ValueKind::Object:
      case ValueKind::Array: {
        const char closer = kind == ValueKind::Object ? '}' : ']';
        ++pos_;
        // An empty container is a finished value. It is not pushed, and the break leads to the
        // closing loop below.
        if (peek() == ValueKind::Invalid && text_[pos_] == closer) {
          ++pos_;
          break;
        }
        closers += closer;
        if (kind == ValueKind::Object) {
          std::optional<std::string_view> key;
          step = read_key_colon(key);
          if (!step) {
            return step;
          }
        }
        // Goes back for the first element, or for the value of the key just read.
        continue;
      }
      case ValueKind::String:
        if (auto text = scan_string(); !text) {
          return std::unexpected(std::move(text.error()));
        }
        break;
      case ValueKind::Number:
        if (auto number = scan_number(); !number) {
          return std::unexpected(std::move(number.error()));
        }
        break;
      case ValueKind::Boolean: step = expect_literal(text_[pos_] == 't' ? "true" : "false"); break;
      case ValueKind::Null: step = expect_literal("null"); break;
      default: return std::unexpected(type_error("a value"));
    }
    if (!step) {
      return step;
    }
    // A value has ended: close containers until a comma asks for the next value.
    for (;;) {
      if (closers.empty()) {
        return {};
      }
      peek();
      if (pos_ == text_.size()) {
        return std::unexpected(error("unexpected end of input"));
      }
      const char c = text_[pos_];
      // Only the innermost closer matches, so the `}` in `[1}` falls through to the error below.
      if (c == closers.back()) {
        ++pos_;
        closers.pop_back();
        continue;
      }
      if (c != ',') {
        return std::unexpected(error(closers.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
      }
      ++pos_;
      // In an object a key must come between the comma and the next value; in an array the value
      // follows directly.
      if (closers.back() == '}') {
        peek();
        std::optional<std::string_view> key;
        if (auto read = read_key_colon(key); !read) {
          return read;
        }
      }
      break;
    }
  }
}

// Call after the outermost value; without it, a text such as `1 2` would pass as 1.
Result<void> Reader::finish() {
  if (peek() != ValueKind::End) {
    return std::unexpected(error("trailing characters"));
  }
  return {};
}

}  // namespace quillet::json
