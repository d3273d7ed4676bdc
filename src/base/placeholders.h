#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillet::base {

// The pattern with each "{}" replaced by the next value, in order; a value is
// never searched for placeholders itself, and placeholders left over stay.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string> values);

}  // namespace quillet::base
