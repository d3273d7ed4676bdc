/*
 * Runs small HTML pages, field strings and script literals through the catalog readers and
 * compares each outcome, value or refusal sentence, with an exact string. Page cases go through
 * read_catalog_html, which yields a flat element table plus an id index; the text functions then
 * take that document and an element position or an id, so a page has to be read before its fields
 * can be. The other readers work on a bare string. Refusal sentences are matched word for word, so
 * rewording one in a reader breaks its cases here.
 */
#include "catalog_readers/catalog_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::catalog_readers {
namespace {

// Folds a result into one string so that a table can hold successes and refusals in the same
// column; "read" stands for success and drops the document itself.
std::string error_of(const Result<CatalogDocument>& result) {
  return result ? std::string("read") : result.error().text;
}

// The closing tags balance the opening ones, so a refusal can come only from the depth: 64 open
// elements pass and 65 do not.
std::string nested(std::size_t depth) {
  std::string html;
  for (std::size_t i = 0; i < depth; ++i) html += "<div>";
  for (std::size_t i = 0; i < depth; ++i) html += "</div>";
  return html;
}

// Numbers the names a0, a1 and so on to keep them distinct. The reader gives one sentence for both
// repeated and excessive attributes, so a repeated name here would hide whether the count of 65
// was what tripped it.
std::string with_attributes(std::size_t count) {
  std::string html = "<p";
  for (std::size_t i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=\"x\"";
  return html + "></p>";
}

TEST(CatalogHtmlReader, RefusesEachBrokenPageWithItsSentence) {
  struct Case {
    std::string page;
    std::string expected;
  };
  // The first two pages sit on the size limit: the markup with its line end is 10 bytes, so
  // padding of the limit minus 10 fills it exactly and minus 9 is one byte over. The page with a
  // NUL passes its length of 10, since a plain C string would end at the NUL. Byte positions in
  // mismatch sentences point at the closing tag and count a leading byte order mark: 8 for
  // <div><p> becomes 11 with its three bytes. A space before > is fine in </div > but does not end
  // a script.
  const std::vector<Case> cases = {
      {std::string(kMaxCatalogPageBytes - 10, ' ') + "<p>x</p>\r\n", "read"},
      {std::string(kMaxCatalogPageBytes - 9, ' ') + "<p>x</p>\r\n", "Invalid catalog HTML size or encoding"},
      {"", "Invalid catalog HTML size or encoding"},
      {std::string("<p>a\0b</p>", 10), "Invalid catalog HTML size or encoding"},
      {"<p>\xC3</p>", "Invalid catalog HTML size or encoding"},
      {"<p><!-- never closed </p>", "Unclosed catalog HTML comment"},
      {"<!DoCtYpE html>\n<p></p>", "read"},
      {"<!doctype html", "Unclosed catalog doctype"},
      {"<!DOCTYPE html [<!ENTITY x \"y\">]><p></p>", "Catalog HTML entity declarations are forbidden"},
      {"<!DOCTYPE>", "Invalid catalog HTML tag"},
      {"<p title=\"a > b\">x</p>", "read"},
      {"<p title=\"a", "Unclosed catalog HTML tag"},
      {"</p>", "Unmatched catalog HTML closing tag"},
      {"<div><p></div>", "Mismatched catalog HTML element at byte 8: expected closing p, found div"},
      {"<DIV>x</div >", "read"},
      {"< >", "Invalid catalog HTML tag"},
      {"<?xml version=\"1.0\"?>", "Invalid catalog HTML tag"},
      {"<p a=\"1\"b=\"2\"></p>", "Malformed catalog HTML attribute separator"},
      {"<p =\"1\"></p>", "Invalid catalog HTML attribute name"},
      {"<p a=></p>", "Truncated catalog HTML attribute"},
      {"<p a='x></p>", "Unclosed catalog HTML tag"},
      {"<p a=b`c></p>", "Unsafe unquoted catalog HTML attribute"},
      {"<p a=&lt;b></p>", "Unsafe unquoted catalog HTML attribute"},
      {"<p a=\"&lt;b\" c d=e></p>", "read"},
      {with_attributes(64), "read"},
      {with_attributes(65), "Duplicate or excessive catalog HTML attributes"},
      {"<p id=\"a\" ID=\"b\"></p>", "Duplicate or excessive catalog HTML attributes"},
      {nested(64), "read"},
      {nested(65), "Catalog HTML structure exceeds its limit"},
      {"<p id=\"x\"></p><b id=\"x\"></b>", "Duplicate catalog HTML id: x"},
      {"<input type=\"hidden\" id=\"version\"><input type=\"hidden\" id=\"version\">", "read"},
      {"<input type=\"text\" id=\"version\"><input type=\"text\" id=\"version\">",
       "Duplicate catalog HTML id: version"},
      {"<script>if (a < b) {}</script >", "Unclosed catalog HTML raw-text element"},
      {"text<p></p>", "Catalog HTML text lies outside its document"},
      {" \r\n\u00A0<p></p>\n", "read"},
      {"<p><b>x</b>", "Truncated catalog HTML document"},
      {"<p>" + std::string(kMaxCatalogRawTextBytes + 1, 'x') + "</p>", "Catalog field exceeds its limit"},
      {"<p>&euro;</p>", "Unsupported catalog HTML entity"},
      {"<p>\x01</p>", "Invalid catalog HTML control character"},
      {"<p>a</p><p>b</p>", "read"},
      {"\xEF\xBB\xBF<!DOCTYPE html>\r\n<p>x</p>", "read"},
      {"\xEF\xBB\xBF<div><p></div>", "Mismatched catalog HTML element at byte 11: expected closing p, found div"},
      {"<p></p>\xEF\xBB\xBF<p></p>", "Catalog HTML text lies outside its document"},
      {"<head><link rel=\"stylesheet\"></link><meta charset=\"utf-8\"></META ></head>", "read"},
      {"</br><p>a</br>b</p>", "read"},
      {"<p>Upgrade & Servicing Drivers</p>", "read"},
      {"<a href=\"Search.aspx?q=x&p=2\">Next</a>", "read"},
  };
  // The failure note is cut to 80 characters because some pages are as long as the size limit.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(read_catalog_html(c.page)), c.expected) << c.page.substr(0, 80);
  }
}

TEST(CatalogHtmlReader, KeepsTheElementLimitVoidElementsIncluded) {
  std::string page = "<div>";
  // Counting starts at 1 because the enclosing div already takes one place. The page therefore
  // holds exactly the permitted number of elements, and the single extra <br> below goes over.
  for (std::size_t i = 1; i < kMaxCatalogElements; ++i) page += "<br>";
  EXPECT_EQ(error_of(read_catalog_html(page + "</div>")), "read");
  EXPECT_EQ(error_of(read_catalog_html(page + "<br></div>")), "Catalog HTML structure exceeds its limit");
}

TEST(CatalogHtmlReader, BuildsTheElementTableWithTextsAttributesAndIds) {
  // Elements are numbered in the order their opening tags appear: div 0, b 1, the three br
  // spellings 2 to 4, script 5, input 6, img 7, span 8. The positions used below depend on that
  // order, so a tag inserted here shifts them.
  const auto document = read_catalog_html(
      "<div id=\"outer\" Class=x data-flag>Hello <b>bold</b> world<br/><BR /><br >"
      "<script type=\"text/javascript\">if (a < b && c) { x = '&amp;'; }</SCRIPT>"
      "<input type=\"hidden\" id=\"sku\"><img src=\"a.png\"><span/>tail</div>");
  ASSERT_TRUE(document) << document.error().text;
  const std::vector<CatalogElement>& elements = document->elements;
  ASSERT_EQ(elements.size(), 9U);
  // Only "outer" is indexed: the hidden input's id "sku" stays out, which fits with repeated
  // hidden ids being accepted elsewhere.
  EXPECT_EQ(document->ids.size(), 1U);
  EXPECT_EQ(document->ids.at("outer"), 0U);
  const CatalogElement& outer = elements[0];
  EXPECT_FALSE(outer.parent);
  // An element's text holds just its own pieces, joined without a separator. Taking out
  // <b>bold</b> leaves the two spaces that surrounded it, and "tail" lands directly after "world".
  EXPECT_EQ(outer.text, "Hello  worldtail");
  EXPECT_EQ(*outer.attribute("class"), "x");
  EXPECT_EQ(*outer.attribute("data-flag"), "");
  // A parent of 0 throughout shows that void tags, the self-closed span and the finished script do
  // not stay open; otherwise a later element would hang under one of them.
  for (std::size_t i = 1; i < elements.size(); ++i) EXPECT_EQ(elements[i].parent, 0U) << elements[i].name;
  EXPECT_EQ(elements[2].name, "br");
  EXPECT_EQ(elements[3].name, "br");
  EXPECT_EQ(elements[4].name, "br");
  EXPECT_EQ(elements[5].name, "script");
  // Script content is kept raw: the < opens no tag and &amp; is not decoded, while the upper-case
  // closing tag still ends it.
  EXPECT_EQ(elements[5].text, "if (a < b && c) { x = '&amp;'; }");
  EXPECT_TRUE(elements[5].children.empty());
  EXPECT_EQ(elements[8].name, "span");
  EXPECT_EQ(catalog_element_text(*document, 0).error().text, "Executable text in catalog data field");
  // The collected text carries a space after the piece, which keeps words of neighbouring elements
  // apart; this call does not trim it.
  EXPECT_EQ(collect_catalog_text(*document, 1), std::string("bold "));
}

TEST(CatalogHtmlReader, ToleratesOnlyTheSitesTwoMisnestings) {
  struct Case {
    std::string page;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<div id=\"footerBox\"><div id=\"innerFooterBox\"><span id=\"copyrightText\">c</div></div>", "read"},
      {"<div id=\"otherBox\"><div id=\"innerFooterBox\"><span id=\"copyrightText\">c</div></div>",
       "Mismatched catalog HTML element at byte 70: expected closing span, found div"},
      {"<div id=\"footerBox\"><div id=\"innerFooterBox\"><span id=\"other\">c</div></div>",
       "Mismatched catalog HTML element at byte 63: expected closing span, found div"},
      {"<div id=\"languageContentBody\"><table><tr><td>a</td></tr><tr><td>b</td></table></div>", "read"},
      {"<div id=\"languageContentBody\"><table><tr><td>a</td><td>b</td></table></div>",
       "Mismatched catalog HTML element at byte 61: expected closing tr, found table"},
      {"<div id=\"elsewhere\"><table><tr><td>b</td></table></div>",
       "Mismatched catalog HTML element at byte 41: expected closing tr, found table"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_catalog_html(c.page)), c.expected) << c.page;
}

TEST(CatalogHtmlText, DecodesEntitiesOnceAndRefusesOthers) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // Decoding makes one pass, so &amp;nbsp; yields the text &nbsp; and not a space. A bare
  // ampersand stays as text in "AT&T," or before a space, but is refused when it looks like a
  // reference: a name closed by a semicolon (R&D;), a # after it, or a start that HTML also
  // decodes without a semicolon (&copy 2024, &notice). Names are case-sensitive, so &LT; fails.
  // Numeric references must name a Unicode scalar, which rules out 0xD800 and 0x110000, and &#127;
  // shows that the control check also covers decoded characters.
  const std::vector<Case> cases = {
      {"a&nbsp;b", "a b"},
      {"&amp;nbsp;", "&nbsp;"},
      {"&reg;&copy;&trade;", "\u00AE\u00A9\u2122"},
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"&#65;&#x41;&#x1F600;", "AA\U0001F600"},
      {"&#0;", "!Unsupported catalog HTML entity"},
      {"&#xD800;", "!Unsupported catalog HTML entity"},
      {"&#X41;", "!Unsupported catalog HTML entity"},
      {"&#x110000;", "!Unsupported catalog HTML entity"},
      {"&LT;", "!Unsupported catalog HTML entity"},
      {"Upgrade & Servicing Drivers", "Upgrade & Servicing Drivers"},
      {"AT&T, R&D, Q&A, &Amp &", "AT&T, R&D, Q&A, &Amp &"},
      {"&&amp;&", "&&&"},
      {"&amp &amp;", "!Unsupported catalog HTML entity"},
      {"&copy 2024", "!Unsupported catalog HTML entity"},
      {"&notice", "!Unsupported catalog HTML entity"},
      {"&eacute;", "!Unsupported catalog HTML entity"},
      {"R&D;", "!Unsupported catalog HTML entity"},
      {"&#65", "!Unsupported catalog HTML entity"},
      {"&# 65;", "!Unsupported catalog HTML entity"},
      {"tab\tline\r\n", "tab\tline\r\n"},
      {"&#127;", "!Invalid catalog HTML control character"},
      {"\u0085", "!Invalid catalog HTML control character"},
      {std::string(kMaxCatalogRawTextBytes, 'x'), std::string(kMaxCatalogRawTextBytes, 'x')},
      {std::string(kMaxCatalogRawTextBytes + 1, 'x'), "!Catalog field exceeds its limit"},
  };
  for (const Case& c : cases) {
    const Result<std::string> decoded = decode_catalog_text(c.raw);
    // The leading ! marks a refusal, so decoded text that happened to equal an error sentence
    // could not pass for one.
    EXPECT_EQ(decoded ? *decoded : "!" + decoded.error().text, c.expected) << c.raw.substr(0, 40);
  }
}

TEST(CatalogHtmlText, NormalizesFieldTextAndRefusesScriptsAndEmptyFields) {
  // The "long" field splits 70,000 characters over two elements. The page itself reads, so neither
  // piece breaks the limit on a single text; the refusal comes later, when the pieces are gathered
  // into one field.
  const auto document = read_catalog_html(
      "<div id=\"field\">\r\n  Contoso\u00A0 <b>Net\r\n\t<i>works</i></b>  </div>"
      "<div id=\"blank\"> \r\n <span> </span></div><div id=\"code\">x<script>y</script></div>"
      "<div id=\"long\">" +
      std::string(40'000, 'a') + "<b>" + std::string(30'000, 'b') + "</b></div>");
  ASSERT_TRUE(document) << document.error().text;
  EXPECT_EQ(required_catalog_text(*document, "field"), std::string("Contoso Net works"));
  // The blank field holds only spaces and line ends, also in its span, so nothing remains after
  // normalizing and it counts as empty, not as missing.
  EXPECT_EQ(required_catalog_text(*document, "blank").error().text, "Empty catalog field: blank");
  EXPECT_EQ(required_catalog_text(*document, "code").error().text, "Executable text in catalog data field");
  EXPECT_EQ(required_catalog_text(*document, "long").error().text, "Catalog field exceeds its text limit");
  EXPECT_EQ(required_catalog_text(*document, "absent").error().text, "Required catalog HTML field is missing: absent");
  // Counted from the end: the script is followed by the "long" div and its b, which makes it third
  // from last. Adding elements after it requires a new offset.
  const ElementIndex script = document->elements.size() - 3;
  ASSERT_EQ(document->elements[script].name, "script");
  EXPECT_EQ(collect_catalog_text(*document, script).error().text, "Executable text in catalog data field");
}

// Turns the differing result types into one string for the tables. The branches need if constexpr,
// because an ordinary if would have to compile to_string and value_or for types that lack them.
// "(none)" keeps an absent value apart from an empty string.
template <class T>
std::string shown(const Result<T>& result) {
  if (!result) return "!" + result.error().text;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    return std::to_string(*result);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return result->value_or("(none)");
  } else {
    return *result;
  }
}

TEST(CatalogFieldReaders, ReadNumbersDatesVersionsAndIds) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // The largest accepted number is 2^64 - 1; one more is an overflow, while a 1 padded to 21
  // digits is refused as malformed. Dates are month/day/year from 1960 on, and the day is held to
  // 31, not to the month's length. A wrong number of slashes is "unsupported", whereas a space
  // inside a part surfaces as the number reader's own sentence. Driver versions need four parts,
  // each within 32 bits. Display limits count characters: two é take four bytes yet fit a limit of
  // 2.
  const std::vector<Case> cases = {
      {shown(read_catalog_number("0")), "0"},
      {shown(read_catalog_number("18446744073709551615")), "18446744073709551615"},
      {shown(read_catalog_number("18446744073709551616")), "!Catalog numeric field overflows"},
      {shown(read_catalog_number("000000000000000000001")), "!Invalid catalog numeric field"},
      {shown(read_catalog_number("+1")), "!Invalid catalog numeric field"},
      {shown(read_catalog_number("1 000")), "!Invalid catalog numeric field"},
      {shown(read_catalog_number("")), "!Invalid catalog numeric field"},
      {shown(read_catalog_date("2/29/2023")), "2023-02-29"},
      {shown(read_catalog_date("6/1/1960")), "1960-06-01"},
      {shown(read_catalog_date("13/1/2023")), "!Invalid catalog date"},
      {shown(read_catalog_date("1/1/1959")), "!Invalid catalog date"},
      {shown(read_catalog_date("1/32/2023")), "!Invalid catalog date"},
      {shown(read_catalog_date("2023-01-01")), "!Unsupported catalog date"},
      {shown(read_catalog_date("1/1/2023/1")), "!Unsupported catalog date"},
      {shown(read_catalog_date("1/ 1/2023")), "!Invalid catalog numeric field"},
      {shown(read_catalog_driver_version("0.0.0.0")), "0.0.0.0"},
      {shown(read_catalog_driver_version("4294967295.1.2.3")), "4294967295.1.2.3"},
      {shown(read_catalog_driver_version("1.2.3")), "!Unsupported catalog driver version"},
      {shown(read_catalog_driver_version("1.2.3.4.5")), "!Unsupported catalog driver version"},
      {shown(read_catalog_driver_version("1..3.4")), "!Unsupported catalog driver version"},
      {shown(read_catalog_driver_version("4294967296.1.2.3")), "!Unsupported catalog driver version"},
      {shown(read_catalog_driver_version("v1.2.3.4")), "!Unsupported catalog driver version"},
      {shown(read_catalog_update_id("0A1B2C3D-4E5F-6789-ABCD-EF0123456789")), "0a1b2c3d-4e5f-6789-abcd-ef0123456789"},
      {shown(read_catalog_update_id("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}")), "!Invalid catalog update ID"},
      {shown(read_catalog_update_id("0a1b2c3d4e5f6789abcdef0123456789")), "!Invalid catalog update ID"},
      {shown(read_catalog_update_id("0a1b2c3d-4e5f-6789-abcd-ef012345678g")), "!Invalid catalog update ID"},
      {shown(read_catalog_display_text("\u00E9\u00E9", 2)), "\u00E9\u00E9"},
      {shown(read_catalog_display_text("\u00E9\u00E9\u00E9", 2)), "!Catalog display field is empty or oversized"},
      {shown(read_catalog_display_text("", 2)), "!Catalog display field is empty or oversized"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(CatalogFieldReaders, ReadDigestsAndScriptLiterals) {
  const std::string twenty = "AAECAwQFBgcICQoLDA0ODxAREhM=";
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {shown(read_catalog_digest(std::nullopt, 20)), "(none)"},
      {shown(read_catalog_digest("", 20)), "(none)"},
      {shown(read_catalog_digest(twenty, 20)), "000102030405060708090a0b0c0d0e0f10111213"},
      {shown(read_catalog_digest("AAECAwQFBgcICQoLDA0ODxAREhM", 20)), "!Invalid catalog digest encoding"},
      {shown(read_catalog_digest("AAECAwQFBgcICQoLDA0ODxAREhN=", 20)), "!Invalid catalog digest encoding"},
      {shown(read_catalog_digest("AAECAwQFBgcICQoLDA0ODxAREh*=", 20)), "!Invalid catalog digest encoding"},
      {shown(read_catalog_digest("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 20)),
       "!Invalid catalog digest size or canonical encoding"},
      {shown(read_catalog_string_literal(R"('it\'s \"a\" \/path\\ \u00e9\t')")), "it's \"a\" /path\\ \u00e9\t"},
      {shown(read_catalog_string_literal("''")), ""},
      {shown(read_catalog_string_literal("'")), "!Catalog download value is not a literal string"},
      {shown(read_catalog_string_literal("\"x\"")), "!Catalog download value is not a literal string"},
      {shown(read_catalog_string_literal("'a'b'")), "!Unescaped catalog JavaScript string delimiter"},
      {shown(read_catalog_string_literal("'a\nb'")), "!Unescaped catalog JavaScript string delimiter"},
      {shown(read_catalog_string_literal("'a\rb'")), "!Unescaped catalog JavaScript string delimiter"},
      {shown(read_catalog_string_literal("'a\\\\\\'")), "!Truncated catalog JavaScript escape"},
      {shown(read_catalog_string_literal(R"('\x41')")), "!Unsupported catalog JavaScript escape"},
      {shown(read_catalog_string_literal(R"('\u12')")), "!Truncated catalog Unicode escape"},
      {shown(read_catalog_string_literal(R"('\u12g4')")), "!Invalid catalog Unicode escape"},
      {shown(read_catalog_string_literal(R"('\ud800')")), "!Unsupported catalog Unicode scalar"},
      {shown(read_catalog_string_literal(R"('\u0007')")), "!Invalid catalog literal control"},
      {shown(read_catalog_string_literal("'" + std::string(kMaxCatalogLiteralBytes + 1, 'x') + "'")),
       "!Catalog literal string is oversized"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace quillet::catalog_readers
