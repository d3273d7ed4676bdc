#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quillet {

// A failure that reaches the user: one or more complete English sentences.
struct Error {
  std::string text;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the failure value of any Result<T>.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

// Puts the caller's sentence in front of an inner error: "Cannot read X: " + inner.
inline Error with_context(std::string_view prefix, const Error& inner) {
  std::string text(prefix);
  text += inner.text;
  return Error{std::move(text)};
}

}  // namespace quillet
