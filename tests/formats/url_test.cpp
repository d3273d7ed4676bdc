/*
 * Resolves references against a base URL and compares the serialized results, then checks that a
 * bad host and a base without a hierarchical path are refused.
 */
#include "formats/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::formats {
namespace {

TEST(UrlAgainstBaseTest, ResolvesEachFormOfReferenceAsABrowserDoes) {
  // The base has a query and a fragment so that the cases show what survives: "?z=2" keeps only
  // the path, "#g" keeps path and query, and an empty reference drops just the fragment.
  const Url base = *parse_absolute_url("https://dl.dell.com/catalog/a/b?q=1#f");
  struct Case {
    std::string input;
    std::string resolved;
  };
  // A relative path replaces the last segment, b, and "../" removes a as well. Backslashes count
  // as slashes under https, and port 443 disappears as that scheme's default.
  const std::vector<Case> cases = {
      {"FOLDER01/1/pack.cab", "https://dl.dell.com/catalog/a/FOLDER01/1/pack.cab"},
      {"../x.cab", "https://dl.dell.com/catalog/x.cab"},
      {"/root.cab", "https://dl.dell.com/root.cab"},
      {"\\\\other.example\\p.cab", "https://other.example/p.cab"},
      {"//other.example/p.cab", "https://other.example/p.cab"},
      {"https://OTHER.example:443/p.cab", "https://other.example/p.cab"},
      {"https:rel.cab", "https://dl.dell.com/catalog/a/rel.cab"},
      {"?z=2", "https://dl.dell.com/catalog/a/b?z=2"},
      {"#g", "https://dl.dell.com/catalog/a/b?q=1#g"},
      {"", "https://dl.dell.com/catalog/a/b?q=1"},
      {" sp ace.cab ", "https://dl.dell.com/catalog/a/sp%20ace.cab"},
      {"http://x.example/", "http://x.example/"},
  };
  for (const Case& c : cases) {
    auto url = parse_url_against(c.input, base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(serialize_url(*url), c.resolved) << c.input;
  }
  EXPECT_EQ(serialize_url(*parse_url_against("p.cab", *parse_absolute_url("https://dl.dell.com/"))),
            "https://dl.dell.com/p.cab");
  EXPECT_FALSE(parse_url_against("https://bad host/", base));
  EXPECT_FALSE(parse_url_against("p.cab", *parse_absolute_url("mailto:x@example.com")));
}

}  // namespace
}  // namespace quillet::formats
