/*
 * Parses URLs into encoded components, resolves references against a base and writes the
 * components back as text. The absolute parser cuts the text from the outside in: scheme,
 * fragment, query, then authority and path for the special schemes. Resolution does not build
 * components itself: it composes an absolute text with the serializer and gives it to the absolute
 * parser, so both entry points share the same checks and dot-segment handling. That works because
 * the encoder leaves percent signs alone, so encoded parts pass through a second time unchanged.
 */
#include "formats/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include "base/ascii.h"

namespace quillet::formats {
namespace {

constexpr std::string_view kInvalidUrlText = "The address is not a valid absolute URL.";

struct SpecialScheme {
  std::string_view name;
  std::uint16_t default_port;
};
// Schemes in this table get a host, a port and a path of segments. Others, "file" among them, keep
// what follows the colon as one opaque path.
constexpr std::array<SpecialScheme, 5> kSpecialSchemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

constexpr std::uint64_t kMaxPort = 65'535;
constexpr std::uint64_t kMaxIpv4Address = 0xFFFF'FFFF;

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative and
// pass as a control character.
constexpr bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The characters the standard's forbidden-domain set holds, C0 controls and DEL aside.
constexpr std::string_view kForbiddenDomainCharacters = " #/:<>?@[\\]^|%";

// A space becomes %20. None of the sets below holds the percent sign, so an escape already in the
// input is kept as written and not encoded twice.
void append_encoded(std::string& out, char c, std::string_view encode_set) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7E || encode_set.find(c) != std::string_view::npos) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  } else {
    out += c;
  }
}

std::string encode(std::string_view text, std::string_view encode_set) {
  std::string out;
  for (const char c : text) append_encoded(out, c, encode_set);
  return out;
}

constexpr std::string_view kPathEncodeSet = " \"#<>?`{}";
constexpr std::string_view kQueryEncodeSet = " \"#<>'";
constexpr std::string_view kFragmentEncodeSet = " \"<>`";
constexpr std::string_view kUserinfoEncodeSet = " \"#<>?`{}/:;=@[\\]^|";

bool is_single_dot(std::string_view segment) { return segment == "." || base::equal_ignore_ascii_case(segment, "%2e"); }

// A dot may be written as %2e in either case, so four spellings are compared after lowering.
// Missing one would leave a parent step in the path as an ordinary segment.
bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2) return false;
  const std::string lower = base::ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// One IPv4 number in decimal, octal (leading zero) or hexadecimal (0x); nothing when it is none.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  int base = 10;
  // from_chars accepts no 0x prefix, so the prefix is removed and turned into a base. "010" is
  // read as 8, and a lone "0" stays decimal.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    base = 8;
  }
  // "0x" with nothing after it counts as zero. An empty text does too, so parse_ipv4 tests for
  // empty labels itself.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // On overflow from_chars still points past the last digit, so this check refuses trailing
  // characters, as in "12a" or the octal "08", without catching numbers that are merely too large.
  if (end != text.data() + text.size()) return std::nullopt;
  // A number too large for 64 bits is still a number, and too large for an address.
  if (error == std::errc::result_out_of_range) return kMaxIpv4Address + 1;
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Returns at least one label, even for an empty host, so callers may use back(). "a.b." gives "a",
// "b" and an empty label.
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// The standard reads a host whose last label is a number as an IPv4 address.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> labels = split_labels(host);
  // A single trailing dot is allowed and ignored; parse_ipv4 does the same, so both judge the same
  // last label.
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  const std::string_view last = labels.back();
  // Digits alone decide here, even where they form no valid number: a last label of "09" sends the
  // host to parse_ipv4, which refuses it as bad octal instead of letting it pass as a name.
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> labels = split_labels(host);
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  if (labels.size() > 4) return fail(kInvalidUrlText);
  std::vector<std::uint64_t> numbers;
  for (const std::string_view label : labels) {
    const std::optional<std::uint64_t> number = label.empty() ? std::nullopt : ipv4_number(label);
    if (!number) return fail(kInvalidUrlText);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidUrlText);
  }
  // The last number fills all the bytes the earlier ones leave. Labels 1 and 258 give 8 * (5 - 2)
  // = 24 bits for the last, and (1 << 24) + 258 has the bytes 1, 0, 1 and 2. With four labels the
  // last is held to 8 bits, with one it may use all 32.
  const std::size_t last_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << last_bits)) return fail(kInvalidUrlText);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string text;
  // Writes the four bytes from the highest down, so decimal, octal, hexadecimal and shortened
  // spellings of one address end as the same text.
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

Result<std::string> parse_host(std::string_view input) {
  if (input.empty()) return fail(kInvalidUrlText);
  if (input.front() == '[') {
    // IPv6 addresses keep their written form in lower case; the compressed
    // form the standard would write is not needed by any route check.
    const std::string_view inside = input.substr(1, input.size() - 1);
    // At least one character must stand between the brackets. Dots are accepted for addresses with
    // an IPv4 tail. The brackets stay in the returned host, so the serializer can write it back as
    // it is.
    const bool valid = input.size() > 2 && input.back() == ']' &&
                       std::ranges::all_of(inside.substr(0, inside.size() - 1),
                                           [](char c) { return base::is_ascii_hex_digit(c) || c == ':' || c == '.'; });
    if (!valid) return fail(kInvalidUrlText);
    return base::ascii_lower(input);
  }
  const std::string host = base::ascii_lower(input);
  // The percent sign is in the forbidden set, so an escaped host is refused and not decoded.
  const bool forbidden = std::ranges::any_of(host, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
           kForbiddenDomainCharacters.find(c) != std::string_view::npos;
  });
  if (forbidden) return fail(kInvalidUrlText);
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// No value means the scheme's default port, whether the text is empty or names that port: 443 on
// "https" yields none. Equal URLs thus compare and serialize alike.
Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::uint16_t default_port) {
  if (text.empty()) return std::optional<std::uint16_t>();
  if (!std::ranges::all_of(text, is_digit)) return fail(kInvalidUrlText);
  // Drops leading zeros but keeps one digit: "0080" becomes "80". For "000" no other digit is
  // found, so the minimum picks the last index and leaves "0".
  const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Tests the conversion error as well as the range, since a number beyond 64 bits leaves `value`
  // at zero.
  if (error != std::errc() || value > kMaxPort) return fail(kInvalidUrlText);
  if (value == default_port) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

// A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.." pops
// "b" and ends as "/a/". At the root a double dot has nothing to pop and is dropped.
void push_segment(std::vector<std::string>& path, std::string_view segment, bool last) {
  if (is_double_dot(segment)) {
    if (!path.empty()) path.pop_back();
    if (last) path.emplace_back();
  } else if (is_single_dot(segment)) {
    if (last) path.emplace_back();
  } else {
    path.push_back(encode(segment, kPathEncodeSet));
  }
}

}  // namespace

Result<Url> parse_absolute_url(std::string_view input) {
  // Checked before trimming, so a non-ASCII character anywhere is refused; no conversion of
  // international host names is made.
  if (!std::ranges::all_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return fail(kInvalidUrlText);
  }
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string text;
  // Tabs and line breaks are removed inside the text too, before any delimiter is looked for, so a
  // scheme split by a newline is still recognized.
  std::ranges::copy_if(input, std::back_inserter(text), [](char c) { return c != '\t' && c != '\n' && c != '\r'; });

  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0]) ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
    return fail(kInvalidUrlText);
  }
  Url url;
  url.scheme = base::ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // The fragment is cut off first because a question mark after the hash belongs to it: in "a#b?c"
  // there is no query.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), kFragmentEncodeSet);
    rest = rest.substr(0, hash);
  }
  const auto scheme = std::ranges::find(kSpecialSchemes, url.scheme, &SpecialScheme::name);
  if (scheme == kSpecialSchemes.end()) {
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
      url.query = encode(rest.substr(question + 1), kQueryEncodeSet);
      rest = rest.substr(0, question);
    }
    // Kept as written, without encoding or dot handling; host, port and path segments stay unset.
    url.opaque_path = std::string(rest);
    return url;
  }
  url.special = true;
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1), kQueryEncodeSet);
    rest = rest.substr(0, question);
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // A backslash ends the authority just as a slash does for these schemes. With neither present,
  // find_first_of gives npos and the minimum takes the whole rest.
  const std::size_t authority_end = std::min(rest.find_first_of("/\\"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest = rest.substr(authority_end);

  // The last at sign ends the user information; earlier ones belong to it and are encoded as %40.
  // Splitting at the first would take part of the password for the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first colon separates name and password, so "u:p:q" gives the password "p:q", stored as
    // "p%3Aq".
    const std::size_t split = userinfo.find(':');
    url.username = encode(userinfo.substr(0, split), kUserinfoEncodeSet);
    if (split != std::string_view::npos) url.password = encode(userinfo.substr(split + 1), kUserinfoEncodeSet);
    authority = authority.substr(at + 1);
  }
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets are part of an IPv6 address, so the port starts at the first colon
  // outside them.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  // Without a port colon the count is npos and the whole authority is the host. An empty host is
  // refused there.
  Result<std::string> host = parse_host(authority.substr(0, port_colon));
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    Result<std::optional<std::uint16_t>> port = parse_port(authority.substr(port_colon + 1), scheme->default_port);
    if (!port) return fail(port.error());
    url.port = *port;
  }

  if (rest.empty()) {
    // One empty segment stands for the root, so a URL without a path serializes with a closing
    // slash, the same as one written with it.
    url.path.emplace_back();
    return url;
  }
  // The first slash only introduces the path; kept, it would add an empty segment in front. "/a/b"
  // thus gives "a" and "b".
  rest.remove_prefix(1);
  while (true) {
    const std::size_t end = rest.find_first_of("/\\");
    push_segment(url.path, rest.substr(0, end), end == std::string_view::npos);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return url;
}

// Reads `input` as a full URL if it has its own scheme, and otherwise joins it to `base`. Every
// successful way out goes through parse_absolute_url, which also makes the ASCII check.
Result<Url> parse_url_against(std::string_view input, const Url& base) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string text;
  std::ranges::copy_if(input, std::back_inserter(text), [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  std::string_view rest = text;

  // A colon counts as the end of a scheme only if no slash, question mark or hash comes before it,
  // so "a/b:c" stays a relative path.
  const std::size_t scheme_end = rest.find_first_of(":/\\?#");
  if (scheme_end != std::string_view::npos && rest[scheme_end] == ':' && scheme_end > 0 && is_alpha(rest[0]) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(scheme_end),
                  [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
    // "https:path" on an "https" base is still relative to it, as the standard reads a special scheme.
    const std::string scheme = base::ascii_lower(rest.substr(0, scheme_end));
    const std::string_view after = rest.substr(scheme_end + 1);
    if (!base.special || scheme != base.scheme || after.starts_with('/') || after.starts_with('\\')) {
      return parse_absolute_url(text);
    }
    rest = after;
  }
  // A base with an opaque path has no segments to resolve against, so even a lone fragment is
  // refused.
  if (!base.special) return fail(kInvalidUrlText);

  std::string absolute = base.scheme + ":";
  // Two leading slashes or backslashes bring their own authority, so just the scheme is taken from
  // the base.
  if (rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\')) {
    absolute.append(rest);
    return parse_absolute_url(absolute);
  }
  Url authority = base;
  authority.path.clear();
  authority.query.reset();
  authority.fragment.reset();
  // With an empty path vector the serializer stops after host and port, without a slash, which
  // lets the paths below supply their own.
  absolute = serialize_url(authority);
  if (rest.starts_with('/') || rest.starts_with('\\')) {
    absolute.append(rest);
    return parse_absolute_url(absolute);
  }
  // A reference starting with a question mark or hash keeps the whole base path; another relative
  // path replaces the last segment. On the base path "/a/b/c", "../x" keeps "a" and "b", and the
  // parser then pops "b" to give "/a/x".
  const std::size_t kept_segments = rest.empty() || rest.starts_with('?') || rest.starts_with('#')
                                        ? base.path.size()
                                        : (base.path.empty() ? 0 : base.path.size() - 1);
  for (std::size_t i = 0; i < kept_segments; ++i) absolute += "/" + base.path[i];
  // A lone fragment stays on the same resource and so inherits the base query; a reference with
  // its own path or query does not.
  if (rest.empty() || rest.starts_with('#')) {
    if (base.query) absolute += "?" + *base.query;
  }
  if (!rest.starts_with('?') && !rest.starts_with('#')) absolute += '/';
  absolute.append(rest);
  return parse_absolute_url(absolute);
}

// Expects components already encoded, as the parser leaves them, and adds just the delimiters.
std::string serialize_url(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.special) {
    out += "//";
    // A password without a name is still written, as ":password@", so it survives another parse.
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += '@';
    }
    out += url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    for (const std::string& segment : url.path) out += "/" + segment;
  } else {
    out += url.opaque_path;
  }
  // Tests presence, not content: an empty but present query keeps its question mark, and an empty
  // fragment its hash.
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace quillet::formats
