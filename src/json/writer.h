#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::json {

enum class Layout {
  // No whitespace at all: the form that is stored, answered and hashed.
  Compact,
  // Two spaces per level, `"key": value`, closers on their own line, `{}`/`[]`
  // when empty, no newline after the last closer.
  Indented,
};

inline constexpr std::string_view kInvalidUtf8Text = "A text to be saved is not valid UTF-8, so it was not written.";

// Appends one JSON value to a caller's buffer, token by token. It places the
// commas, colons and (when indented) line breaks itself, so callers only say
// what comes next.
//
// A key or text that is not valid UTF-8 is never written: an empty string
// stands in its place and the writer remembers the refusal, which check()
// answers, so that nothing the readers would refuse is ever stored.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; its value follows with one of the calls below.
  void key(std::string_view name);

  void string(std::string_view text);
  // A key or text as quoted_if_valid wrote it: proven UTF-8 once, when it was
  // quoted, so it is neither checked nor escaped again.
  void quoted_key(std::string_view quoted);
  void quoted_string(std::string_view quoted);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // The shortest text that reads back to the same value: plain digits unless the
  // exponent form is shorter, a whole value keeping ".0", an exponent written
  // bare ("1e-5", "1e21"). An infinity or NaN, which JSON cannot hold, as null.
  void decimal(double value);
  void boolean(bool value);
  void null();

  // kInvalidUtf8Text once a key or text was refused, success otherwise.
  Result<void> check() const;

 private:
  void append_text(std::string_view text);
  void before_value();
  void begin(char opener);
  void end(char closer);
  void break_line();

  std::string& out_;
  Layout layout_;
  std::size_t depth_ = 0;
  // A value or member was written at the current level, so the next one needs a comma.
  bool follows_sibling_ = false;
  bool follows_key_ = false;
  bool refused_ = false;
};

// Appends `text` as a quoted JSON string: `"`, `\`, \b \t \n \f \r escaped by
// letter, other U+0000..U+001F as \u00xx (lower-case hex); everything else,
// U+007F, `/` and non-ASCII included, as its own bytes. The bytes are not checked
// here: Writer refuses a text that is not valid UTF-8 before it gets this far.
void append_quoted(std::string& out, std::string_view text);

// `text` quoted as append_quoted writes it, or nothing when it is not valid
// UTF-8: for keys and words fixed for the program's life, quoted once.
std::optional<std::string> quoted_if_valid(std::string_view text);

}  // namespace quillet::json
