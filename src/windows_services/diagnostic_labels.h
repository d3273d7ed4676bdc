#pragma once

// Names that Windows gives displays and audio endpoints are shown to the user
// as labels, so what could break a line or reorder the text around it is
// dropped before they are.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quillet::windows_services {

// The label of a name's UTF-16 units (those before its terminating zero):
// controls (U+0000 to U+001F, U+007F to U+009F) and directional formatting
// characters (U+202A to U+202E, U+2066 to U+2069) removed, at most
// `max_characters` kept, then white space at both ends trimmed. Empty when
// nothing is left or the units are not valid UTF-16.
std::string clean_device_label(std::u16string_view units,
                               std::size_t max_characters = std::numeric_limits<std::size_t>::max());

}  // namespace quillet::windows_services
