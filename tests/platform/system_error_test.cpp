#include "platform/linux/system_error.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(SystemErrorText, IsTheSystemsMessageWithItsCode) {
  struct Case {
    int errnum;
    const char* text;
  };
  const Case cases[] = {
      {13, "Permission denied (os error 13)."},
      {2, "No such file or directory (os error 2)."},
      {99999, "Unknown error 99999 (os error 99999)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_error_text(c.errnum), c.text);
  }
}

}  // namespace
}  // namespace quillet::platform
