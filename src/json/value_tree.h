#pragma once

// Records as nlohmann::json values: the value trees that some records are built
// into, and command arguments, which arrive already parsed. Kept apart from
// record.h because nlohmann's header is large; include it only where needed.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/reader.h"
#include "json/record.h"

namespace quillet::json {

namespace detail {

// The compact text of an argument. nlohmann keeps object keys sorted, so the
// text lists them in ascending byte order, and a key that was repeated in the
// original text is already down to its last value.
Result<std::string> argument_text(const nlohmann::json& argument);

// Parses text that one of our writers produced.
nlohmann::json parse_written(std::string_view text);

}  // namespace detail

// The compact text of a value tree, refused with kInvalidUtf8Text when a text in
// it is not valid UTF-8 (trees carry texts from outside: script answers, device
// names).
Result<std::string> write_value_tree(const nlohmann::json& tree);

// The record as a JSON object with the same keys and presence rules as its
// compact form; the object keeps its keys in ascending byte order.
template <class T>
nlohmann::json to_value_tree(const T& value) {
  return detail::parse_written(write(value));
}

// Reads a record from a parsed command argument with the document rules, except
// that keys come in ascending byte order, repeated keys never reach the reader,
// and errors have no position (there is no text the user could look them up in).
template <class T>
Result<T> read_argument(const nlohmann::json& argument) {
  auto text = detail::argument_text(argument);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  Reader reader(*text, Positions::Omitted);
  return detail::read_whole<T>(reader);
}

}  // namespace quillet::json
