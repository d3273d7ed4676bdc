/*
 * Checks that a system error number becomes a message ending in that number, and that the same
 * number wrapped as an error gets a kind callers can branch on.
 */
#include "platform/linux/system_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(SystemErrorText, IsTheSystemsMessageWithItsCode) {
  struct Case {
    int errnum;
    const char* text;
  };
  // The last number has no message of its own, so it shows up twice: in the fallback text and in
  // the suffix.
  const Case cases[] = {
      {13, "Permission denied (os error 13)."},
      {2, "No such file or directory (os error 2)."},
      {99999, "Unknown error 99999 (os error 99999)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_error_text(c.errnum), c.text);
  }
}

TEST(SystemErrorText, FailureCarriesTheNumberAndAKindCallersCanActOn) {
  struct Case {
    int errnum;
    ErrorKind kind;
  };
  const Case cases[] = {
      {EACCES, ErrorKind::io},        {EIO, ErrorKind::io},     {ENOENT, ErrorKind::not_found},
      {EWOULDBLOCK, ErrorKind::busy}, {EBUSY, ErrorKind::busy}, {ETIMEDOUT, ErrorKind::timed_out},
  };
  for (const Case& c : cases) {
    const Error error = fail_system(c.errnum, "Cannot read the file: ").error();
    EXPECT_EQ(error.text, "Cannot read the file: " + system_error_text(c.errnum));
    EXPECT_EQ(error.kind, c.kind) << c.errnum;
    // EWOULDBLOCK and EBUSY share a kind, so the code is what still tells them apart.
    EXPECT_EQ(error.code, c.errnum);
  }
}

}  // namespace
}  // namespace quillet::platform
