/*
 * Checks how AMD's licence page is reduced to the plain text a user reads, and when it is refused
 * instead. The fixture builds agreement markup, wraps it in a page and passes it to the reader;
 * most cases either insert extra markup or cut a required phrase out. An empty expected error
 * stands for an accepted page.
 */
#include "vendors/amd/amd_graphics_licence.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_text.h"
#include "vendors/amd/amd_graphics_fixtures.h"
#include "vendors/amd/amd_graphics_pages.h"

namespace quillet::vendors::amd {
namespace {

using test::error_of;
using test_fixtures::license_agreement_markup;
using test_fixtures::license_page;

// Opens depth spans and closes them again, so the markup is balanced and depth is the one thing
// under test: 2 gives two start tags, the word and two end tags.
std::string nested_spans(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<span>";
  text += "deep";
  for (int i = 0; i < depth; ++i) text += "</span>";
  return text;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Removes the first occurrence only and returns the text unchanged when the phrase isn't in it.
// The text is taken by value, so the caller's copy stays whole for the next case.
std::string without(std::string text, std::string_view phrase) {
  const std::size_t at = text.find(phrase);
  if (at != std::string::npos) text.erase(at, phrase.size());
  return text;
}

TEST(AmdGraphicsLicence, ReducesTheAgreementToPlainParagraphs) {
  const auto text = read_amd_graphics_license_agreement(license_page(license_agreement_markup()));
  // The checks below dereference the result, so a refusal has to end the test here, with its error
  // shown.
  ASSERT_TRUE(text) << text.error().text;
  // The heading is the output's own; the section's markup begins after the page's heading.
  EXPECT_TRUE(
      text->starts_with("AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)\n\n\n"
                        "IMPORTANT-READ CAREFULLY: DO NOT INSTALL, COPY OR USE THE SOFTWARE UNTIL YOU HAVE READ "
                        "THIS AGREEMENT.It applies to AMD&its licensors.\n\n"))
      << text->substr(0, 300);
  EXPECT_NE(text->find("14. Entire Agreement This Agreement is the entire agreement between the parties.\n\n"),
            std::string::npos);
  EXPECT_NE(text->find("4.Privacy See AMD's privacy notice \u2014 privacy.\n\n"), std::string::npos);
  // Nothing may follow the last sentence, not even the blank line that ends the other paragraphs.
  EXPECT_TRUE(text->ends_with("License Agreement (EULA)."));
}

// The extra markup goes into an otherwise valid agreement, so the expected error can be traced to
// it alone. Different refusals keep different texts: unknown tags, unsupported content such as
// comments, entities, broken structure, truncation and limits.
TEST(AmdGraphicsLicence, RefusesMarkupOutsideItsWhitelist) {
  struct Case {
    const char* label;
    std::string extra;
    std::string_view error;
  };
  // The tag limit is met exactly by 4,096 - 37 = 4,059 added breaks, and one more break passes it.
  // In the two size cases the run of x fills the limit by itself, so the text and tags around it
  // push the total over.
  const std::vector<Case> cases{
      {"a table", "<table><tr><td>x</td></tr></table>", kAmdLicenseUnsupportedMarkupText},
      {"a div start tag", "<div>x", kAmdLicenseUnsupportedMarkupText},
      {"an upper-case tag", "<P>x</P>", kAmdLicenseUnsupportedMarkupText},
      {"a comment", "<!-- note -->", kAmdLicenseUnsupportedContentText},
      {"a CDATA section", "<p><![CDATA[x]]></p>", kAmdLicenseUnsupportedContentText},
      {"a processing instruction", "<?php echo 1; ?>", kAmdLicenseUnsupportedContentText},
      {"a named entity", "<p>AMD&trade;</p>", kAmdLicenseEntityText},
      {"a character reference of U+0000", "<p>&#0;</p>", kAmdLicenseEntityText},
      {"a stray ampersand", "<p>AT&T</p>", kAmdLicenseMarkupChangedText},
      {"a mismatched end tag", "<p><b>x</p></b>", kAmdLicenseMarkupChangedText},
      {"an unclosed paragraph", "<p>open", kAmdLicenseTruncatedText},
      {"24 nested levels", nested_spans(24), ""},
      {"25 nested levels", nested_spans(25), kAmdLicenseMarkupLimitText},
      // The agreement fixture holds 37 tags of its own.
      {"4,096 tags", repeated("<br/>", 4'096 - 37), ""},
      {"4,097 tags", repeated("<br/>", 4'097 - 37), kAmdLicenseMarkupLimitText},
      {"an unterminated line break", "<p>a<br>b</p>", ""},
      {"a control character", "<p>bell&#7;</p>", kAmdLicenseIncompleteText},
      {"a text over the review size", "<p>" + std::string(kMaxAmdLicenseTextBytes, 'x') + "</p>",
       kAmdLicenseIncompleteText},
      {"markup over its limit", "<p>" + std::string(kMaxAmdLicenseMarkupBytes, 'x') + "</p>",
       kAmdLicenseReviewLimitText},
  };
  for (const Case& c : cases) {
    const std::string page = license_page(license_agreement_markup(c.extra));
    EXPECT_EQ(error_of(read_amd_graphics_license_agreement(page)), c.error) << c.label;
  }
}

// Takes one required element at a time from a complete agreement. The short case keeps the
// heading, the clauses and the closing sentence, so length is what it lacks.
TEST(AmdGraphicsLicence, RequiresTheCompleteAgreementAndSupplementalTerms) {
  struct Case {
    const char* label;
    std::string markup;
    std::string_view error;
  };
  // Each removal below works on its own copy of this markup, so the cases don't affect one
  // another.
  const std::string whole = license_agreement_markup();
  // Empty elements and white space may follow the closing sentence, but further words may not. A
  // missing heading gives the section error, as the heading marks where the agreement begins.
  const std::vector<Case> cases{
      {"closing tags and white space after the last sentence", license_agreement_markup("", "\n <br/> \n"), ""},
      {"words after the last sentence", license_agreement_markup("", "<p>Updated daily.</p>"),
       kAmdLicenseIncompleteText},
      {"no entire-agreement clause", without(whole, "14. Entire Agreement"), kAmdLicenseIncompleteText},
      {"no supplemental terms", without(whole, "SUPPLEMENTAL TERMS FOR AMD SOFTWARE: ADRENALIN EDITION"),
       kAmdLicenseIncompleteText},
      {"no privacy term", without(whole, "4.Privacy"), kAmdLicenseIncompleteText},
      {"too short",
       "<h2>AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)</h2><p>14. Entire Agreement</p><h3>SUPPLEMENTAL TERMS FOR "
       "AMD SOFTWARE: ADRENALIN EDITION</h3><p>4.Privacy</p><p>By installing or using this Software, you acknowledge "
       "and accept these Supplemental Terms in addition to the AMD Software End User License Agreement (EULA).</p>",
       kAmdLicenseIncompleteText},
      {"an end tag closing the section's own root", whole + "</fragment>", kAmdLicenseUnmatchedText},
      {"no agreement heading", without(whole, "<h2>AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)</h2>"),
       kAmdSectionMissingText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(read_amd_graphics_license_agreement(license_page(c.markup))), c.error) << c.label;
  }
}

}  // namespace
}  // namespace quillet::vendors::amd
