#pragma once

// Command arguments, which arrive already parsed. Areas that take one see only
// this header; the parsed value becomes an Argument in json/value_tree.h.

#include <string>
#include <utility>

#include "base/result.h"
#include "json/reader.h"
#include "json/record.h"

namespace quillet::json {

// The compact text of a parsed argument: object keys in ascending byte order,
// a key that was repeated in the original text already down to its last value.
class Argument {
 public:
  explicit Argument(std::string compact) : text_(std::move(compact)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Reads a T from an argument with the document rules, except that keys come in
// ascending byte order, repeated keys never reach the reader, and errors have no
// position (there is no text the user could look them up in).
template <class T>
Result<T> read_argument(const Argument& argument) {
  Reader reader(argument.text(), Positions::Omitted);
  return detail::read_whole<T>(reader);
}

}  // namespace quillet::json
