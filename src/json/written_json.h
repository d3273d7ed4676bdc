#pragma once

// Values that their own writer, in an area the record holding them may not
// depend on, has already written: script answers, reviews and exports that are
// only handed on. They are copied into the enclosing document token by token,
// so they take its layout.

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace quillet::json {

// The order that a written value's object keys come out in.
enum class KeyOrder {
  AsWritten,
  // Ascending byte order; a repeated key keeps its last value.
  Ascending,
};

class WrittenJson {
 public:
  // JSON null, until a written value is given.
  WrittenJson() = default;
  // Refuses text that is not one JSON value of objects, arrays, texts, integers,
  // booleans and nulls.
  static Result<WrittenJson> from_text(std::string text, KeyOrder order = KeyOrder::AsWritten);

  const std::string& text() const { return text_; }

 private:
  explicit WrittenJson(std::string text) : text_(std::move(text)) {}
  std::string text_ = "null";
};

// Only written: no document that holds one is read back.
template <>
struct Codec<WrittenJson> {
  static Result<void> read(Reader& reader, WrittenJson& out);
  static void write(Writer& writer, const WrittenJson& value);
};

}  // namespace quillet::json
