/*
 * Feeds hand-built HTML pages to the licence extraction and checks either the plain text it
 * returns or the exact refusal it gives. A padded paragraph around the required clauses is set
 * into a page with other markup, so a test controls both the content and its length. The valid
 * cases fix how tags, references and breaks are rendered, the refusal cases pair a damaged page
 * with one error text, and the last test walks the length limits from both sides.
 */
#include "vendors/nvidia/nvidia_licence.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::vendors::nvidia {
namespace {

// The licence's required clauses; the text around them is the test's own.
constexpr std::string_view kClauses = "IMPORTANT NOTICE: read before use. 20. Licensing. Terms (v. 2025)";
constexpr std::string_view kParagraphGap = "\n\n";

// A licence page whose fragment is `fragment`, between the page's own markup.
std::string page_with(std::string_view fragment) {
  // The paragraph ahead of the licence is a decoy. An extraction that began at the first paragraph
  // of the page would return its words and fail the check that the text starts with the clauses.
  return "<html><head><title>License</title></head><body><div class=\"intro\"><p>Not the licence</p>"
         "<div class=\"licence\">" +
         std::string(fragment) + "</div></body></html>";
}

// One paragraph holding the clauses, padded so that the rendered text has exactly `length` bytes.
std::string paragraph_of_length(std::size_t length, std::string_view extra = "") {
  // The gap after the paragraph counts towards the length. For 4,000 bytes the clauses take 65 and
  // the gap 2, so 3,933 bytes of padding follow and the paragraph itself holds 3,998. A length
  // below this sum would wrap around in the subtraction below, so callers must ask for more than
  // the fixed part.
  const std::size_t fixed = kClauses.size() + extra.size() + kParagraphGap.size();
  return "<p>" + std::string(kClauses) + std::string(extra) + std::string(length - fixed, 'x') + "</p>";
}

// The extra text is counted as source bytes, so markup that renders shorter leaves less than 5,000
// bytes. The margin above the 4,000 minimum keeps such cases from failing on length.
std::string valid_fragment(std::string_view extra) { return paragraph_of_length(5'000, extra); }

TEST(NvidiaLicenceText, AValidPageGivesItsTrimmedTextWithParagraphBreaks) {
  const std::string fragment = paragraph_of_length(4'500) + "<ul><li>one</li><li>two</li></ul>";
  auto text = extract_nvidia_license_text(page_with(fragment));
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_TRUE(text->starts_with(kClauses));
  // The last item ends the text without a gap, which shows that trailing breaks are trimmed while
  // those between blocks stay.
  EXPECT_TRUE(text->ends_with("x\n\none\n\ntwo"));
}

TEST(NvidiaLicenceText, MarkupReferencesAndBreaksRenderAsThePartSays) {
  const struct {
    std::string name;
    std::string extra;
    std::string rendered;
  } cases[] = {
      {"link target dropped", "<a href=\"https://example.com/\">terms</a>", "terms"},
      {"inline elements", "<b>bold</b><i>i</i><em>e</em><strong>s</strong><u>u</u><span class=\"c\">sp</span>",
       "boldiesusp"},
      {"ampersand entity", "A &amp; B", "A & B"},
      {"all predefined entities", "&lt;&gt;&quot;&apos;", "<>\"'"},
      {"decimal reference", "&#169;", "\u00a9"},
      {"hexadecimal reference", "&#xA9;", "\u00a9"},
      {"non-breaking space written as entity", "a&nbsp;b", "a b"},
      {"html break", "a<br>b", "a\nb"},
      {"xhtml break", "a<br />b", "a\nb"},
      {"empty break without space", "a<br/>b", "ab"},
      {"comment ignored", "a<!-- note -->b", "ab"},
  };
  for (const auto& c : cases) {
    auto text = extract_nvidia_license_text(page_with(valid_fragment(c.extra)));
    ASSERT_TRUE(text) << c.name << ": " << text.error().text;
    // The clauses in front and the padding behind enclose the rendered piece, so a stray space or
    // break on either side of it makes the search fail.
    EXPECT_NE(text->find(std::string(kClauses) + c.rendered + "x"), std::string::npos) << c.name;
  }
}

// Some pages break more than one rule, so the expected text also fixes which check comes first.
// The 100,001-byte fragment, for instance, leaves its paragraph open and is still refused as not
// confirmed, not for its markup. Its count is 3 bytes of opening tag, the clauses, and padding for
// the rest.
TEST(NvidiaLicenceText, RefusalsNameTheirReason) {
  const std::string valid = valid_fragment("");
  const struct {
    std::string name;
    std::string page;
    std::string_view refusal;
  } cases[] = {
      {"not utf-8", page_with(valid_fragment("\xff")), kLicenceNotUtf8Text},
      {"no notice", "<div><p>20. Licensing. (v. 1)</p></div>", kLicenceNotFoundText},
      {"paragraph only after the notice", "<div>IMPORTANT NOTICE <p>text</p></div>", kLicenceStructureText},
      {"no closing div", "<div>" + valid, kLicenceTruncatedText},
      {"no version marker", page_with("<p>IMPORTANT NOTICE 20. Licensing. " + std::string(5'000, 'x') + "</p>"),
       kLicenceNotConfirmedText},
      {"no licensing clause", page_with("<p>IMPORTANT NOTICE (v. 1) " + std::string(5'000, 'x') + "</p>"),
       kLicenceNotConfirmedText},
      {"fragment of 100,001 bytes",
       page_with("<p>" + std::string(kClauses) + std::string(100'001 - 3 - kClauses.size(), 'x')),
       kLicenceNotConfirmedText},
      {"table", page_with(valid_fragment("<table><tr><td>x</td></tr></table>")), kLicenceActiveMarkupText},
      {"script", page_with(valid_fragment("<script>x</script>")), kLicenceActiveMarkupText},
      {"image", page_with(valid_fragment("<img src=\"x.png\"/>")), kLicenceActiveMarkupText},
      {"upper-case element", page_with(valid_fragment("<B>x</B>")), kLicenceActiveMarkupText},
      {"html named entity", page_with(valid_fragment("&copy;")), kLicenceEntityText},
      {"null character reference", page_with(valid_fragment("&#0;")), kLicenceEntityText},
      {"surrogate reference", page_with(valid_fragment("&#xD800;")), kLicenceEntityText},
      {"cdata", page_with(valid_fragment("<![CDATA[x]]>")), kLicenceXmlContentText},
      {"processing instruction", page_with(valid_fragment("<?php x ?>")), kLicenceXmlContentText},
      {"mismatched end tag", page_with(valid_fragment("<b>x</i>")), kLicenceMarkupText},
      {"unmatched end tag", page_with(valid_fragment("</span>")), kLicenceMarkupText},
      {"broken tag", page_with(valid_fragment("<b x>")), kLicenceMarkupText},
      {"control character", page_with(valid_fragment("\x01")), kLicenceDisplayLimitText},
      {"c1 control character", page_with(valid_fragment("\u0085")), kLicenceDisplayLimitText},
  };
  for (const auto& c : cases) {
    auto text = extract_nvidia_license_text(c.page);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().text, c.refusal) << c.name;
  }
}

TEST(NvidiaLicenceText, TheRenderedTextMustFitTheDisplayLimits) {
  const struct {
    std::size_t length;
    bool accepted;
  } cases[] = {{3'999, false}, {4'000, true}, {65'536, true}, {65'537, false}};
  for (const auto& c : cases) {
    auto text = extract_nvidia_license_text(page_with(paragraph_of_length(c.length)));
    EXPECT_EQ(text.has_value(), c.accepted) << c.length;
    // The error may be read only when there is no text. A length that is wrongly accepted has
    // already been reported by the comparison above.
    if (!c.accepted && !text) {
      EXPECT_EQ(text.error().text, kLicenceDisplayLimitText) << c.length;
    }
  }
}

}  // namespace
}  // namespace quillet::vendors::nvidia
