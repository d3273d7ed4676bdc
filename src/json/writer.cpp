#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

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
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kNeedsEscape[byte]) {
      out.append(text, run_start, i - run_start);
      append_escape(out, byte);
      run_start = i + 1;
    }
  }
  out.append(text, run_start);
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
