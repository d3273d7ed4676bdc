#include "base/base64.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    const Result<std::string> decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, StrictDecoderRefusesEveryOtherSpelling) {
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zh==",      // unused bits set: a second spelling of "f"
      "Zm9=",      // unused bits set: a second spelling of "fo"
      "Zm9v\n",    // whitespace
      "Zm 9v",     // whitespace inside
      "Zm9v-_==",  // URL-safe alphabet
      "Z===",      // three padding characters
      "=Zm9",      // padding first
      "Zg==Zg==",  // padding in the middle
  };
  for (const char* text : refused) {
    const Result<std::string> decoded = decode_base64(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().text, "The text is not valid base64.");
  }
}

}  // namespace
}  // namespace quillet::base
