#pragma once

// Records as nlohmann::json values, and parsed values taken in as arguments: the
// tests' oracle for the written forms. The product keeps nlohmann inside the json
// library (json/argument_object.h).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/argument.h"
#include "json/record.h"

namespace quillet::json {

// The argument that a parsed value stands for; refused when a text in it is
// not valid UTF-8.
Result<Argument> argument_of(const nlohmann::json& value);

namespace detail {

// Parses text that one of our writers produced.
nlohmann::json parse_written(std::string_view text);

}  // namespace detail

// The compact text of a value tree, refused with kInvalidUtf8Text when a text in
// it is not valid UTF-8.
Result<std::string> write_value_tree(const nlohmann::json& tree);

// The record as a JSON object with the same keys and presence rules as its
// compact form; the object keeps its keys in ascending byte order.
template <class T>
nlohmann::json to_value_tree(const T& value) {
  return detail::parse_written(write(value));
}

// Reads a T from a parsed value as read_argument(Argument) does.
template <class T>
Result<T> read_argument(const nlohmann::json& value) {
  auto argument = argument_of(value);
  if (!argument) {
    return std::unexpected(std::move(argument.error()));
  }
  return read_argument<T>(*argument);
}

}  // namespace quillet::json
