#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace quillet::json {
namespace {

constexpr std::size_t kIndentWidth = 2;

constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> escape{};
  for (int byte = 0; byte < 0x20; ++byte) {
    escape[byte] = true;
  }
  escape['"'] = true;
  escape['\\'] = true;
  return escape;
}();

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      constexpr std::string_view kHex = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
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

// The position of the first byte from `from` on that needs an escape, or the
// text's size. Texts are mostly plain, so whole words are passed over at once.
std::size_t next_escape(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (; text.size() - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    // A byte below 0x20 is one that subtracting 0x20 borrows from without its
    // high bit already set; quote and backslash are the bytes that XOR to zero.
    const std::uint64_t control = (word - 0x20 * kEveryByte) & ~word & kHighBits;
    const std::uint64_t marks =
        control | zero_bytes(word ^ ('"' * kEveryByte)) | zero_bytes(word ^ ('\\' * kEveryByte));
    if (marks != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
  while (at < text.size() && !kNeedsEscape[static_cast<unsigned char>(text[at])]) {
    ++at;
  }
  return at;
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

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t at = next_escape(text, 0); at < text.size(); at = next_escape(text, at + 1)) {
    out.append(text.data() + run_start, at - run_start);
    append_escape(out, static_cast<unsigned char>(text[at]));
    run_start = at + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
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
  if (base::is_valid_utf8(text)) {
    append_quoted(out_, text);
    return;
  }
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
  out_ += layout_ == Layout::Indented ? ": " : ":";
  follows_key_ = true;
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
  out_ += value ? "true" : "false";
  follows_sibling_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
  follows_sibling_ = true;
}

}  // namespace quillet::json
