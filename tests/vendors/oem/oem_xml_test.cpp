/*
 * Exercises the OEM XML reader, which turns a UTF-8 document into a tree of nodes or, when given a
 * callback, hands over the root's children one at a time without keeping them. Small builders
 * produce documents that sit exactly on a limit or one step past it, and the refusals are compared
 * by their full text. Both ways of reading are held to the same errors. The last tests call the
 * helpers that append text to the open element and clean up catalog values directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/result_text.h"
#include "vendors/oem/oem_xml.h"

namespace quillet::vendors::oem {
namespace {

using test::error_of;
using namespace std::string_literals;

// The text limit is an argument of the reader, unlike the other limits here, so the layout tests
// can pass 32 or 16 instead.
constexpr std::size_t kTextLimit = 8'192;

// Each element is the sole child of the one before it and the root counts as the first level, so
// nested(24) is the deepest document accepted and nested(25) the first refused.
std::string nested(std::size_t depth) {
  std::string document;
  for (std::size_t i = 0; i < depth; ++i) document += "<e>";
  for (std::size_t i = 0; i < depth; ++i) document += "</e>";
  return document;
}

// The names a0, a1, a2 and so on are distinct, so the count limit is what a large document meets
// and not the duplicate check.
std::string with_attributes(std::size_t count) {
  std::string document = "<e";
  for (std::size_t i = 0; i < count; ++i) document += " a" + std::to_string(i) + "=\"v\"";
  return document + "/>";
}

TEST(OemXmlTest, RefusesEachFaultWithItsOwnText) {
  struct Case {
    std::string name;
    std::string document;
    std::string error;
  };
  // The sized cases sit just past their limits: 25 levels, a 129-byte name, 65 attributes, a
  // 4,097-byte value. The cases with a NUL need the s suffix, because a string built from a plain
  // literal ends at the first NUL and the document would then be refused as truncated instead of
  // malformed.
  const std::vector<Case> cases = {
      {"empty", "", "The OEM XML document size is not accepted."},
      {"over 8 MiB", "<r>" + std::string(kMaxOemXmlBytes, ' ') + "</r>", "The OEM XML document size is not accepted."},
      {"Latin-1", "<r>caf\xE9</r>", "Only UTF-8 OEM metadata is accepted"},
      {"25 levels", nested(25), "The OEM XML document exceeds parsing limits."},
      {"long name", "<" + std::string(129, 'n') + "/>", "The OEM XML element name exceeds its limit."},
      {"65 attributes", with_attributes(65), "The OEM XML attributes exceed parsing limits."},
      {"long attribute name", "<e " + std::string(129, 'a') + "=\"v\"/>",
       "The OEM XML attributes exceed parsing limits."},
      {"long attribute value", "<e a=\"" + std::string(4'097, 'v') + "\"/>",
       "The OEM XML attributes exceed parsing limits."},
      {"unquoted attribute", "<e a=1/>", "Invalid or duplicate OEM XML attribute"},
      {"attribute without a value", "<r><e a/></r>", "Invalid or duplicate OEM XML attribute"},
      {"duplicate attribute", "<e a=\"1\" a=\"2\"/>", "Invalid or duplicate OEM XML attribute"},
      {"custom entity in value", "<e a=\"&nbsp;\"/>", "Invalid OEM attribute value"},
      {"lone ampersand in value", "<e a=\"R&D\"/>", "Invalid OEM attribute value"},
      {"custom entity in text", "<e>&nbsp;</e>", "Custom entities are not allowed in OEM metadata"},
      {"lone ampersand in text", "<e>R&D</e>", "Malformed OEM XML document"},
      {"mismatched end", "<a><b></a></b>", "Malformed OEM XML document"},
      {"end with nothing open", "</a>", "Unbalanced OEM XML document"},
      {"two roots", "<a/><b/>", "The OEM XML document has multiple roots."},
      {"text after root", "<a/>x", "Text outside the OEM XML root is not accepted."},
      {"text before root", "x<a/>", "Text outside the OEM XML root is not accepted."},
      {"truncated", "<a><b></b>", "The OEM XML document is truncated."},
      {"no root", "<!-- only a comment -->", "The OEM XML document has no root element."},
      {"doctype without entities", "<!DOCTYPE r><r/>",
       "DTD and processing instructions are not allowed in OEM metadata."},
      {"doctype after root", "<r/><!DOCTYPE r>", "DTD and processing instructions are not allowed in OEM metadata."},
      {"processing instruction", "<r><?pi data?></r>",
       "DTD and processing instructions are not allowed in OEM metadata."},
      {"text over its limit", "<r>" + std::string(kTextLimit + 1, 'x') + "</r>", "The OEM XML text exceeds its limit."},
      // XML forbids these characters outright; a NUL in a path would reach the package address.
      {"NUL in text", "<r>a\0b</r>"s, "Malformed OEM XML document"},
      {"NUL in attribute value", "<r path=\"FOLDER/pack.exe\0\"/>"s, "Malformed OEM XML document"},
      {"NUL in CDATA", "<r><![CDATA[a\0]]></r>"s, "Malformed OEM XML document"},
      {"control in text", "<r>a\x01b</r>", "Malformed OEM XML document"},
      {"control reference in text", "<r>a&#1;b</r>", "Malformed OEM XML document"},
      {"control reference in attribute value", "<r a=\"&#x1F;\"/>", "Malformed OEM XML document"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_oem_xml(c.document, kTextLimit)), c.error) << c.name;
}

TEST(OemXmlTest, AcceptsEachLimitExactly) {
  EXPECT_TRUE(read_oem_xml(nested(24), kTextLimit)) << "24 levels";
  EXPECT_TRUE(read_oem_xml(with_attributes(64), kTextLimit)) << "64 attributes";
  // One document carries three limits at once: a 128-byte element name, a 128-byte attribute name
  // and a 4,096-byte value.
  EXPECT_TRUE(
      read_oem_xml("<" + std::string(128, 'n') + " " + std::string(128, 'a') + "=\"" + std::string(4'096, 'v') + "\"/>",
                   kTextLimit));
  EXPECT_TRUE(read_oem_xml("<r>" + std::string(kTextLimit, 'x') + "</r>", kTextLimit));
}

TEST(OemXmlTest, CountsEveryStartTagAgainstTheElementLimit) {
  std::string document = "<r>";
  // Counting starts at 1 because the root has already used one element. The loop thus brings the
  // total to exactly kMaxOemXmlElements, and the extra <e/> below goes one over.
  for (std::size_t i = 1; i < kMaxOemXmlElements; ++i) document += "<e/>";
  EXPECT_TRUE(read_oem_xml(document + "</r>", kTextLimit));
  EXPECT_EQ(error_of(read_oem_xml(document + "<e/></r>", kTextLimit)), "The OEM XML document exceeds parsing limits.");
}

TEST(OemXmlTest, BuildsTheTreeWithLocalNamesAndResolvedReferences) {
  // The byte order mark, the XML declaration, the comment and the blank lines around the root must
  // all be accepted. The declaration is let through here although another processing instruction
  // is refused.
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- catalog -->\n"
      "<a:Root xmlns:a=\"urn:x\" note=\"R&amp;D &#x263A;&#9;\">"
      "<a:Model name=\"One\">x &lt;\ty<![CDATA[ & <z>]]>&#65;</a:Model><Empty/>"
      "</a:Root>\n  \n";
  auto root = read_oem_xml(document, kTextLimit);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(root->name, "Root");
  // Elements lose their prefix, so a:Root becomes Root, but attributes keep the name as written
  // and are looked up by it. The assertion guards the dereference that follows.
  ASSERT_NE(root->attribute("xmlns:a"), nullptr);
  EXPECT_EQ(*root->attribute("xmlns:a"), "urn:x");
  // References are resolved inside values: &amp; gives &, &#x263A; gives the three UTF-8 bytes E2
  // 98 BA, and &#9; gives a tab, a control character that is allowed.
  EXPECT_EQ(*root->attribute("note"), "R&D \xE2\x98\xBA\t");
  EXPECT_EQ(root->attribute("a:note"), nullptr);
  ASSERT_EQ(root->children.size(), 2U);
  EXPECT_EQ(root->children[0].name, "Model");
  // Plain text, references and CDATA are joined in document order into one text: "x <\ty", then "
  // & <z>" taken literally from the CDATA, then &#65; as A.
  EXPECT_EQ(root->children[0].text, "x <\ty & <z>A");
  EXPECT_EQ(root->children[1].name, "Empty");
  EXPECT_TRUE(root->children[1].children.empty());
  // The result points into the children vector itself, so it lasts only as long as that vector is
  // left unchanged. The name must match in case.
  EXPECT_EQ(find_record_by_name(root->children, "Empty"), &root->children[1]);
  EXPECT_EQ(find_record_by_name(root->children, "empty"), nullptr);
}

TEST(OemXmlTest, IndentationBetweenChildrenIsLayoutNotText) {
  // A catalog indented as makers publish it: the line breaks between thousands of children would
  // be many times the text limit.
  std::string document = "<r>\n  lead";
  // Each child is preceded by 5 bytes of layout, so the 5,000 children bring about 25,000 bytes
  // that must not count against a limit of 32.
  for (int i = 0; i < 5'000; ++i) document += "\n    <e/>";
  document += "\n  tail\n</r>";
  auto root = read_oem_xml(document, 32);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(root->children.size(), 5'000U);
  // A run of text that holds more than white space is kept whole, its line breaks included, while
  // a run of white space alone between children is dropped. What remains is 12 bytes up to the
  // first child and 8 after the last, 20 in all, which fits 32 and exceeds 16.
  EXPECT_EQ(root->text, "\n  lead\n    \n  tail\n");
  // Text that is not white space still counts, wherever it stands.
  EXPECT_EQ(error_of(read_oem_xml(document, 16)), "The OEM XML text exceeds its limit.");
}

TEST(OemXmlTest, StreamsEachChildOfTheRootWithTheRootBesideIt) {
  // Indented as a maker writes it: the layout between streamed children is no more text than in a tree.
  const std::string document =
      "<r base=\"b\">\n  lead\n  <p n=\"1\"><q>x</q><q>y</q></p>\n  <p n=\"2\" m=\"3\"/>\n  tail\n</r>";
  std::vector<std::string> seen;
  // The callback gets the root with its attributes already read, and a child that is complete with
  // its own children. The line records both, so the first child gives "b:p:1:1:x:y": base b, name
  // p, n of 1, one attribute, then the texts of its two children.
  auto root = read_oem_xml(document, 32, [&](const OemXmlNode& parent, const OemXmlNode& child) {
    std::string line = *parent.attribute("base") + ":" + child.name + ":" + *child.attribute("n") + ":";
    line += std::to_string(child.attributes.size());
    for (const OemXmlNode& grandchild : child.children) line += ":" + grandchild.text;
    seen.push_back(line);
  });
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(seen, (std::vector<std::string>{"b:p:1:1:x:y", "b:p:2:2"}));
  EXPECT_EQ(root->name, "r");
  // Streamed children are not kept in the returned root, so a caller must take what it needs
  // during the callback. The root's own text is still collected.
  EXPECT_TRUE(root->children.empty());
  EXPECT_EQ(root->text, "\n  lead\n  \n  tail\n");

  // A fault after the children were seen still fails the whole read, with the tree reader's words.
  const auto ignore = [](const OemXmlNode&, const OemXmlNode&) {};
  struct Case {
    std::string document;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"<r><p/><p a=\"1\" a=\"2\"/></r>", "Invalid or duplicate OEM XML attribute"},
      {"<r><p/></r><s><p/></s>", "The OEM XML document has multiple roots."},
      {"<r><p/>" + std::string(33, 'x') + "</r>", "The OEM XML text exceeds its limit."},
      {"<r><p/><p>", "The OEM XML document is truncated."},
  };
  // Each document goes through both readers and must fail alike. A caller that streams may have
  // seen children by then, so it has to discard them when the read fails.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(read_oem_xml(c.document, 32, ignore)), c.error) << c.document;
    EXPECT_EQ(error_of(read_oem_xml(c.document, 32)), c.error) << c.document;
  }
}

TEST(OemXmlTest, RefusesEntityExpansionAndDeepNestingWithinTheLimits) {
  // The classic billion laughs: refused at its document type, before any entity is looked at.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    // Each entity refers ten times to the one before it, lol1 to the plain lol, so lol9 would
    // expand to 10^9 copies.
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>";
  EXPECT_EQ(error_of(read_oem_xml(laughs, kTextLimit)),
            "DTD and processing instructions are not allowed in OEM metadata.");
  EXPECT_EQ(error_of(read_oem_xml(nested(10'000), kTextLimit)), "The OEM XML document exceeds parsing limits.");
}

TEST(OemXmlTest, AppendedTextStaysWithinTheLimitAndOnlyWhiteSpaceOutsideTheRoot) {
  // The vector is the stack of open elements, and an empty one means the position is outside the
  // root, where white space alone is accepted.
  std::vector<OemXmlNode> open;
  EXPECT_TRUE(append_oem_xml_text(open, " \r\n\t", 4));
  EXPECT_EQ(error_of(append_oem_xml_text(open, " x", 4)), "Text outside the OEM XML root is not accepted.");
  // With one element open, text gathers in it: "abc" and "d" reach the limit of 4 exactly. The
  // refused "e" leaves "abcd" as it was.
  open.emplace_back();
  EXPECT_TRUE(append_oem_xml_text(open, "abc", 4));
  EXPECT_TRUE(append_oem_xml_text(open, "d", 4));
  EXPECT_EQ(error_of(append_oem_xml_text(open, "e", 4)), "The OEM XML text exceeds its limit.");
  EXPECT_EQ(open.back().text, "abcd");
}

TEST(OemXmlTest, CatalogTextsAreTrimmedBoundedAndFreeOfControls) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  // The literals are split before B because B is a hexadecimal digit and would otherwise be read
  // as part of the escape. C2 85 is the UTF-8 form of U+0085, a control character above the ASCII
  // range.
  const std::vector<Case> cases = {
      {"  A13 \n", "A13"},
      {std::string(256, 'v'), std::string(256, 'v')},
      {std::string(257, 'v'), std::nullopt},
      {" \t ", std::nullopt},
      {"A\x01"
       "B",
       std::nullopt},
      {"A\xC2\x85"
       "B",
       std::nullopt},
      {"2024-01-02T03:04:05", "2024-01-02T03:04:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(optional_catalog_text(c.text), c.value) << c.text;

  const std::string upper(64, 'A');
  // A digest is trimmed and lower-cased, and it must then be exactly 64 hexadecimal digits.
  // Anything else gives no value, not an error.
  EXPECT_EQ(normalize_catalog_sha256(" " + upper + "\n"), std::string(64, 'a'));
  EXPECT_EQ(normalize_catalog_sha256(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(normalize_catalog_sha256(std::string(63, 'a') + "g"), std::nullopt);
  EXPECT_EQ(normalize_catalog_sha256(std::string(65, 'a')), std::nullopt);
}

}  // namespace
}  // namespace quillet::vendors::oem
