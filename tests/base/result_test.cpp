#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

Result<int> inner_read_failure() { return fail(ErrorKind::io, "Permission denied (os error 13).", 13); }

// Passes a failure up through a Result of another type, as callers do.
Result<std::string> outer_read() {
  auto value = inner_read_failure();
  if (!value) return std::unexpected(with_context("Cannot read settings: ", value.error()));
  return std::to_string(*value);
}

TEST(Result, ContextKeepsTheKindAndTheSystemCodeOfTheInnerFailure) {
  auto read = outer_read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), (Error{"Cannot read settings: Permission denied (os error 13).", ErrorKind::io, 13}));

  const Error stopped{"Stopped.", ErrorKind::cancelled};
  const Error stacked = with_context("Cannot save: ", with_context("Cannot write: ", stopped));
  EXPECT_EQ(stacked, (Error{"Cannot save: Cannot write: Stopped.", ErrorKind::cancelled, 0}));
}

TEST(Result, FailWithoutAKindIsInvalidAndCarriesNoCode) {
  const std::string text = "The value is out of range.";
  Result<void> refused = fail(std::string_view(text));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Error{text, ErrorKind::invalid, 0}));
  // Errors differ by kind even when their words are the same.
  EXPECT_NE(refused.error(), (Error{text, ErrorKind::busy, 0}));
}

}  // namespace
}  // namespace quillet
