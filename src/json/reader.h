#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::json {

// Arrays and objects that may be open at once, plus one: the opening that would
// use up the last unit is refused, so at most 127 levels nest.
inline constexpr int kNestingBudget = 128;

// What the next value is, judged by its first byte.
enum class ValueKind { Object, Array, String, Number, Boolean, Null, End, Invalid };

// Whether errors end with " at line L column C". Values that were parsed
// elsewhere (command arguments) have no text the user could look up.
enum class Positions { Reported, Omitted };

// A forward-only pull reader over one JSON text. It builds no document: each call
// consumes the next token(s) and hands over their value. Whitespace is only space,
// tab, line feed and carriage return, so a byte-order mark is refused.
//
// Containers are walked with begin_object()/next_key() and
// begin_array()/next_element(); the reader keeps the nesting budget for them.
// Errors carry the line and 1-based byte column of the offending token.
class Reader {
 public:
  explicit Reader(std::string_view text, Positions positions = Positions::Reported);

  // Skips whitespace and tells what the next value is, without consuming it.
  ValueKind peek();

  // Consumes a null if one comes next; true when it did.
  Result<bool> consume_null();
  Result<bool> read_bool();
  // The view stays valid until the next call on this reader.
  Result<std::string_view> read_string_view();
  Result<void> read_string(std::string& out);
  // Integer lexemes only (no sign, fraction or exponent), at most `max`;
  // `expected` names the type in errors, e.g. "an unsigned 8-bit integer".
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  // As above with an optional minus, within [min, max].
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);

  // A number lexeme checked against the JSON grammar, for values copied as they
  // are; `integral` when it has neither fraction nor exponent. The view stays
  // valid until the next call on this reader.
  struct Number {
    bool integral = true;
    std::string_view text;
  };
  Result<Number> read_number();
  // Any number lexeme, as the nearest double. A magnitude too large or too small
  // for a double (it would become an infinity, or zero from a value that is not)
  // is refused.
  Result<double> read_decimal();

  // Opens the container that comes next, taking one unit of the nesting budget.
  Result<void> begin_object();
  Result<void> begin_array();
  // The next member's key (its `:` consumed), or nullopt once `}` is consumed.
  // The view stays valid until the next call on this reader.
  Result<std::optional<std::string_view>> next_key();
  // True when another element follows (its `,` consumed); false once `]` is consumed.
  Result<bool> next_element();

  // Passes over one whole value of any depth, checking its syntax, without
  // recursion and without touching the nesting budget.
  Result<void> skip_value();

  // Succeeds when only whitespace is left.
  Result<void> finish();

  // "invalid type: <what comes next>, expected <expected>" at the next token; a
  // syntax error instead when no value comes next.
  Error type_error(std::string_view expected);
  // The sentence followed by the position of the last token peeked or read.
  Error error(std::string_view sentence) const;

 private:
  Error error_at(std::size_t offset, std::string_view sentence) const;
  Result<void> open();
  Result<void> expect_literal(std::string_view literal);
  Result<std::string_view> scan_string();
  Result<void> append_escape(std::size_t& at);
  Result<std::uint32_t> read_hex4(std::size_t at) const;
  Result<Number> scan_number();
  // The next value's lexeme when it is a number without fraction or exponent.
  Result<std::string_view> scan_integer(std::string_view expected);
  Error out_of_range(std::string_view lexeme, std::string_view expected) const;
  Result<void> read_key_colon(std::optional<std::string_view>& key);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  int budget_ = kNestingBudget;
  // Set between opening a container and the first next_key()/next_element(),
  // which then expects a member or the closer rather than a comma.
  bool container_start_ = false;
  Positions positions_;
  std::string scratch_;
};

}  // namespace quillet::json
