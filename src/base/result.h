#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quillet {

// What a caller may decide from a failure without reading its words: whether
// to retry, wait, report a missing thing or give up.
enum class ErrorKind {
  // The input or the stored data breaks a rule; trying again cannot help.
  invalid,
  // The thing asked for does not exist.
  not_found,
  // The user or the program stopped the work.
  cancelled,
  // The work ran past its time limit.
  timed_out,
  // The system refused a read, a write or a call; `Error::code` holds its error number.
  io,
  // Another holder has the resource; trying again later may succeed.
  busy,
  // The other side has limited how often it is asked: unlike busy, asking
  // again soon only prolongs the limit, so every request sharing it stops.
  throttled,
  // A facility the work needs is absent or not answering.
  unavailable,
  // A record or a file is past a size limit of the program's own: the same
  // content always meets it again.
  too_large,
};

// The word of a kind as the page receives it beside a failure's text, so that the page decides by
// the kind and never by the English; the words never change once the page relies on them.
constexpr std::string_view error_kind_word(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid: return "invalid";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::timed_out: return "timed_out";
    case ErrorKind::io: return "io";
    case ErrorKind::busy: return "busy";
    case ErrorKind::throttled: return "throttled";
    case ErrorKind::unavailable: return "unavailable";
    case ErrorKind::too_large: return "too_large";
  }
  return "invalid";
}

// A failure that reaches the user: one or more complete English sentences,
// with its kind and the system error number when the system gave one (0 otherwise).
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::invalid;
  int code = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

// std::expected with an Error, that the compiler refuses to let a caller drop.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  // Inherited constructors never take the base itself.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // std::expected's own comparisons would take a Result as the value to compare
  // with, or make a value into another expected, so a Result compares here.
  template <class Other>
  friend bool operator==(const Result& left, const Other& right) {
    if constexpr (std::same_as<Other, Result>) {
      return static_cast<const Base&>(left) == static_cast<const Base&>(right);
    } else {
      return static_cast<const Base&>(left) == right;
    }
  }
};

// Builds the failure value of any Result<T>.
inline std::unexpected<Error> fail(ErrorKind kind, std::string_view text, int code = 0) {
  return std::unexpected<Error>(Error{std::string(text), kind, code});
}

inline std::unexpected<Error> fail(std::string_view text) { return fail(ErrorKind::invalid, text); }

// Passes an inner failure on unchanged, as the failure of a Result of another type.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Puts the caller's sentence in front of an inner error: "Cannot read X: " + inner.
// The kind and the system error number stay the inner one's.
inline Error with_context(std::string_view prefix, const Error& inner) {
  std::string text(prefix);
  text += inner.text;
  return Error{std::move(text), inner.kind, inner.code};
}

}  // namespace quillet
