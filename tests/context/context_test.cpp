/*
 * Builds the application context as start-up would, from the embedded assets and one command of a
 * source, and checks that its parts agree with the constants. The version parser is tested apart,
 * with its refusals.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::context {
namespace {

TEST(ApplicationContext, IsBuiltOnItsOwnThreadFromTheConstants) {
  constexpr std::string_view kSourceCommands[] = {"prepare_vendor_download"};
  const Result<ApplicationContext> context = build_context_on_own_thread(embedded_assets(), kSourceCommands);
  ASSERT_TRUE(context) << context.error().text;
  // Compares addresses: the context points at the shared configuration and assets and holds no
  // copies.
  EXPECT_EQ(context->configuration, &configuration());
  EXPECT_EQ(context->assets, &embedded_assets());
  EXPECT_EQ(context->package.name, "Quillet Driver");
  EXPECT_EQ(context->package.version, (SemanticVersion{2, 0, 4}));
  EXPECT_EQ(context->package.authors, "Velmora");
  EXPECT_EQ(context->package.package_name, "harnel");
  // The window's own commands, the source's one and twelve of the framework.
  EXPECT_EQ(context->permissions.allowed.size(), kWindowCommands.size() + 1 + 12);
  EXPECT_TRUE(check_call(context->permissions, "get_status", "main", kAppOrigin));
  EXPECT_TRUE(check_call(context->permissions, "prepare_vendor_download", "main", kAppOrigin));
}

TEST(ApplicationContext, SemanticVersions) {
  EXPECT_EQ(parse_semantic_version("2.0.4"), (SemanticVersion{2, 0, 4}));
  EXPECT_EQ(parse_semantic_version("10.20.30"), (SemanticVersion{10, 20, 30}));
  // Refused are too few or too many parts, a leading zero, an empty part, a letter, a sign, a
  // trailing space and a number beyond 32 bits.
  for (const std::string text :
       {"", "2.0", "2.0.4.1", "02.0.4", "2..4", "2.a.4", "-1.0.0", "2.0.4 ", "99999999999.0.0"}) {
    const Result<SemanticVersion> version = parse_semantic_version(text);
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error().text, "The version " + text + " is not a semantic version.");
  }
}

}  // namespace
}  // namespace quillet::context
