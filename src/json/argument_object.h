#pragma once

// The arguments of one front-end command as the page sent them: one JSON text,
// parsed once, whose top-level keys are looked at one by one in the command's
// own order. The parser's value tree stays inside the json library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/argument.h"

namespace quillet::json {

// One value of the object, or one element of a sequence value.
struct ArgumentValue {
  enum class Kind { null, boolean, negative_integer, unsigned_integer, floating_point, text, sequence, map };

  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;
  std::string text{};
  // The value's compact text, keys in ascending byte order; nothing when a
  // text in it is not valid UTF-8.
  std::optional<std::string> compact{};
  // A sequence's elements, each without elements of its own.
  std::vector<ArgumentValue> elements{};

  // The value as an Argument for a record's reader.
  Result<Argument> argument() const;
};

class ArgumentObject {
 public:
  // A text that is not a JSON object has no keys.
  explicit ArgumentObject(std::string_view text);
  ~ArgumentObject();
  ArgumentObject(const ArgumentObject&) = delete;
  ArgumentObject& operator=(const ArgumentObject&) = delete;

  bool is_object() const;
  // The value of a key; nothing when the key is missing. A repeated key is
  // already down to its last value.
  std::optional<ArgumentValue> find(std::string_view key) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace quillet::json
