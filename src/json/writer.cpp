#include "json/writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace quillet::json {
namespace {

constexpr std::size_t kIndentWidth = 2;

// The longest escape of one byte, "\u00xx".
constexpr std::size_t kMaxEscapeBytes = 6;

// Writes the escape of `byte` at `out` and answers where it ends.
char* write_escape(char* out, unsigned char byte) {
  const auto pair = [out](char letter) {
    out[0] = '\\';
    out[1] = letter;
    return out + 2;
  };
  switch (byte) {
    case '"': return pair('"');
    case '\\': return pair('\\');
    case '\b': return pair('b');
    case '\t': return pair('t');
    case '\n': return pair('n');
    case '\f': return pair('f');
    case '\r': return pair('r');
    default: {
      constexpr std::string_view kHex = "0123456789abcdef";
      const char escape[kMaxEscapeBytes] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      std::memcpy(out, escape, sizeof escape);
      return out + sizeof escape;
    }
  }
}

// The bit patterns below read a word's first byte as its lowest.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each byte of `word` that is zero, exact up to the first such
// byte (a borrow may mark bytes after it, which the callers never look at).
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

// The position of the first byte from `from` on that needs an escape or is not
// ASCII, or the text's size. Texts are mostly plain, so whole words are passed over at once.
std::size_t next_mark(std::string_view text, std::size_t from) {
  // A byte below 0x20 is one that subtracting 0x20 borrows from without its
  // high bit already set; quote and backslash are the bytes that XOR to zero;
  // a byte that is not ASCII has its own high bit set.
  const auto marks_of = [](std::uint64_t word) {
    const std::uint64_t control = (word - 0x20 * kEveryByte) & ~word & kHighBits;
    return control | (word & kHighBits) | zero_bytes(word ^ ('"' * kEveryByte)) |
           zero_bytes(word ^ ('\\' * kEveryByte));
  };
  std::size_t at = from;
  for (; text.size() - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (const std::uint64_t marks = marks_of(word); marks != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
  if (at == text.size()) return at;
  // The last few bytes as one word too, the bytes past the text's end a letter that is never marked.
  std::uint64_t word = 'a' * kEveryByte;
  std::memcpy(&word, text.data() + at, text.size() - at);
  const std::uint64_t marks = marks_of(word);
  if (marks == 0) return text.size();
  return at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// Texts up to this size are written straight into room for their longest
// escaped form; a longer one grows the output as it goes, so that a large text
// never asks for six times its size at once.
constexpr std::size_t kDirectQuoteLimit = 4'096;

// Quotes and escapes `text` from `at`, the first marked byte, on: the runs
// between marks through `run`, each escape through `escape`. With `check_utf8`,
// answers false as soon as the text proves not to be UTF-8: text is UTF-8
// exactly when each stretch of non-ASCII bytes is, since no character's
// encoding holds an ASCII byte, so only those stretches are checked.
template <class Run, class Escape>
bool quote_marked(std::string_view text, bool check_utf8, Run run, Escape escape) {
  std::size_t run_start = 0;
  std::size_t at = next_mark(text, 0);
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      std::size_t end = at + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      if (check_utf8 && !base::is_valid_utf8(text.substr(at, end - at))) return false;
      at = next_mark(text, end);
      continue;
    }
    run(text.substr(run_start, at - run_start));
    escape(byte);
    run_start = at + 1;
    at = next_mark(text, at + 1);
  }
  run(text.substr(run_start));
  return true;
}

// Quotes and escapes `text` into `out` in one pass; with `check_utf8`, answers
// false for a text that is not UTF-8, having appended part of it.
bool append_quoted_text(std::string& out, std::string_view text, bool check_utf8) {
  if (text.size() > kDirectQuoteLimit) {
    out += '"';
    const bool valid = quote_marked(
        text, check_utf8, [&out](std::string_view piece) { out.append(piece); },
        [&out](unsigned char byte) {
          char escape[kMaxEscapeBytes];
          out.append(escape, static_cast<std::size_t>(write_escape(escape, byte) - escape));
        });
    if (!valid) return false;
    out += '"';
    return true;
  }
  // Written through a pointer into room already there: appending byte by byte
  // would check the string's room before every quote and escape.
  const std::size_t before = out.size();
  bool valid = true;
  out.resize_and_overwrite(before + text.size() * kMaxEscapeBytes + 2, [&](char* buffer, std::size_t) {
    char* end = buffer + before;
    *end++ = '"';
    valid = quote_marked(
        text, check_utf8,
        [&end](std::string_view piece) {
          std::memcpy(end, piece.data(), piece.size());
          end += piece.size();
        },
        [&end](unsigned char byte) { end = write_escape(end, byte); });
    *end++ = '"';
    return static_cast<std::size_t>(end - buffer);
  });
  return valid;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Room for the longest shortest form of a double, such as -2.2250738585072014e-308.
constexpr std::size_t kDecimalRoom = 32;

void append_decimal(std::string& out, double value) {
  char digits[kDecimalRoom];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  const std::size_t exponent = text.find('e');
  if (exponent == std::string_view::npos) {
    out += text;
    if (text.find('.') == std::string_view::npos) {
      out += ".0";
    }
    return;
  }
  // to_chars pads the exponent as printf does ("1e-05", "1e+16"); the shortest
  // form has neither the plus sign nor the leading zeros.
  out += text.substr(0, exponent + 1);
  std::string_view power = text.substr(exponent + 1);
  if (power.front() == '-') {
    out += '-';
  }
  power.remove_prefix(power.find_first_not_of("+-0"));
  out += power;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) { append_quoted_text(out, text, false); }

std::optional<std::string> quoted_if_valid(std::string_view text) {
  std::string quoted;
  if (!append_quoted_text(quoted, text, true)) return std::nullopt;
  return quoted;
}

Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void Writer::break_line() {
  out_ += '\n';
  out_.append(depth_ * kIndentWidth, ' ');
}

void Writer::before_value() {
  if (follows_key_) {
    follows_key_ = false;
    return;
  }
  if (follows_sibling_) {
    out_ += ',';
  }
  if (layout_ == Layout::Indented && depth_ > 0) {
    break_line();
  }
}

void Writer::begin(char opener) {
  before_value();
  out_ += opener;
  ++depth_;
  follows_sibling_ = false;
}

void Writer::end(char closer) {
  --depth_;
  // follows_sibling_ is still false only for an empty container, which stays on one line.
  if (layout_ == Layout::Indented && follows_sibling_) {
    break_line();
  }
  out_ += closer;
  follows_sibling_ = true;
}

void Writer::begin_object() { begin('{'); }
void Writer::end_object() { end('}'); }
void Writer::begin_array() { begin('['); }
void Writer::end_array() { end(']'); }

void Writer::append_text(std::string_view text) {
  const std::size_t before = out_.size();
  if (append_quoted_text(out_, text, true)) return;
  out_.resize(before);
  refused_ = true;
  out_ += "\"\"";
}

Result<void> Writer::check() const {
  if (refused_) {
    return fail(std::string(kInvalidUtf8Text));
  }
  return {};
}

void Writer::key(std::string_view name) {
  before_value();
  append_text(name);
  if (layout_ == Layout::Indented) {
    out_.append(": ");
  } else {
    out_ += ':';
  }
  follows_key_ = true;
}

void Writer::quoted_key(std::string_view quoted) {
  before_value();
  out_.append(quoted);
  if (layout_ == Layout::Indented) {
    out_.append(": ");
  } else {
    out_ += ':';
  }
  follows_key_ = true;
}

void Writer::quoted_string(std::string_view quoted) {
  before_value();
  out_.append(quoted);
  follows_sibling_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_text(text);
  follows_sibling_ = true;
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  follows_sibling_ = true;
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  follows_sibling_ = true;
}

void Writer::decimal(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  append_decimal(out_, value);
  follows_sibling_ = true;
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? std::string_view("true") : std::string_view("false"));
  follows_sibling_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
  follows_sibling_ = true;
}

}  // namespace quillet::json
