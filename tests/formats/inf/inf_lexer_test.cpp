#include "formats/inf/inf_lexer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::formats::inf {
namespace {

TEST(InfLexer, FieldSplitting) {
  EXPECT_EQ(split_inf_fields(R"( a , "b,c" ,""d"" ,)").value(), (std::vector<std::string>{"a", "b,c", "d", ""}));
  EXPECT_EQ(split_inf_fields("").value(), std::vector<std::string>{""});
  EXPECT_EQ(split_inf_fields("\"open").error().text, kInfQuotingText);
}

}  // namespace
}  // namespace quillet::formats::inf
