// Feeds arbitrary bytes to the absolute-URL reader that download routes are
// checked against. What it accepts is written in its one normal form, and that
// form must read back as the same parts and be written again unchanged, since
// a route check compares addresses by that form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/url.h"

namespace {

bool same_parts(const quillet::formats::Url& left, const quillet::formats::Url& right) {
  return left.scheme == right.scheme && left.username == right.username && left.password == right.password &&
         left.host == right.host && left.port == right.port && left.path == right.path &&
         left.opaque_path == right.opaque_path && left.query == right.query && left.fragment == right.fragment &&
         left.special == right.special;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace formats = quillet::formats;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = formats::parse_absolute_url(text);
  if (!url) {
    return 0;
  }
  const std::string written = formats::serialize_url(*url);
  auto again = formats::parse_absolute_url(written);
  if (!again || !same_parts(*again, *url) || formats::serialize_url(*again) != written) {
    __builtin_trap();
  }
  return 0;
}
