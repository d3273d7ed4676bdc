/*
 * Checks how a catalog detail page is read into a candidate record and how lists of architectures
 * are read and compared. The builders turn a known record into a page, so a good page must parse
 * back to an equal record. The refusal tests change one detail of that page with edit(), or of the
 * record with page_of(), and expect one exact sentence. outcome() reduces a result to "read" or
 * its error text, which lets accepted and refused variants share a table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ascii.h"
#include "catalog_readers/microsoft_catalog_metadata.h"
#include "support/catalog_pages.h"

namespace quillet::catalog_readers {
namespace {

const std::string kUpdateId = test::catalog_update_id(7);

// Replaces the first occurrence only. If `from` is absent the caller gets a sentence without
// markup in place of the page, so a row whose edit no longer applies does not quietly test the
// unchanged page.
std::string edit(std::string page, std::string_view from, std::string_view to) {
  const std::size_t at = page.find(from);
  if (at == std::string::npos) return "edit not found: " + std::string(from);
  return page.replace(at, from.size(), to);
}

std::string outcome(const Result<model::CandidateMetadata>& detail) {
  return detail ? std::string("read") : detail.error().text;
}

// Changes the record before the page is built. The markup stays well formed and just the value is
// wrong, which suits rules about field contents.
std::string page_of(const std::function<void(model::CandidateMetadata&)>& change) {
  model::CandidateMetadata detail = test::catalog_driver_detail(kUpdateId);
  change(detail);
  return test::catalog_detail_page(detail);
}

TEST(CatalogDetailPage, ReadsADriversDetailIntoItsRecord) {
  const model::CandidateMetadata expected = test::catalog_driver_detail(kUpdateId);
  const std::string page = test::catalog_detail_page(expected);
  EXPECT_EQ(parse_catalog_detail_page(page, kUpdateId), expected);
  // The caller may give the update ID in upper case; the record still carries the form found in
  // `expected`. The page itself gets no such freedom, as the first row of the next test shows.
  EXPECT_EQ(parse_catalog_detail_page(page, base::ascii_upper(kUpdateId)), expected);
  EXPECT_EQ(outcome(parse_catalog_detail_page(test::catalog_detail_page(expected, "Updates"), kUpdateId)),
            "Catalog candidate is not a driver");
}

TEST(CatalogDetailPage, RefusesEachChangedPageWithItsSentence) {
  const std::string page = test::catalog_detail_page(test::catalog_driver_detail(kUpdateId));
  const std::string form_end = "</div>\r\n</form>";
  // The identity line is compared as a whole after trimming blanks, so added tabs and spaces still
  // read. An ID in upper case does not match. Repeating the line within its script is accepted,
  // but a second script that holds it makes the page ambiguous.
  const std::string script_line = "var uId = '" + kUpdateId + "';";
  // One ID line as it stands in the page source, with the ampersand escaped. A row uses it to wrap
  // the ID in a span instead of a div, which is refused as unsupported markup.
  const std::string hardware_id = "    PCI\\VEN_8086&amp;DEV_15F3\r\n";
  struct Case {
    std::string page;
    std::string expected;
  };
  // Rows that expect "read" mark the edge of a rule beside rows that break it. Fields count only
  // inside the bound form: moving archDiv or the driver class behind </form> is refused although
  // the value is present. "x64, amd64" names one architecture twice. For the braces, removing the
  // opening one leaves the closing one unmatched, an extra one is ambiguous, and a proper pair
  // around ABC fails as an ID. An HTML comment in front of the model is ignored, but a model of
  // one space is empty.
  const std::vector<Case> cases = {
      {edit(page, "updateid=" + kUpdateId, "updateid=" + base::ascii_upper(kUpdateId)),
       "Catalog detail update identity differs"},
      {edit(page, "<form name=", "<form id=\"other\" name="), "Duplicate or excessive catalog HTML attributes"},
      {edit(edit(page, "<form name=\"scopedViewInline\"", "<div name=\"scopedViewInline\""), "</form>", "</div>"),
       "Catalog detail update identity differs"},
      {edit(page, "id=\"scopedViewInline\"", ""), "Required catalog HTML field is missing: scopedViewInline"},
      {edit(page, "<div id=\"productsDiv\">", "<div id=\"products\">"),
       "Required catalog HTML field is missing: productsDiv"},
      {edit(edit(page, "<div id=\"archDiv\">", "<div>"), "</form>", "</form><div id=\"archDiv\">x64</div>"),
       "Catalog detail applicability field is outside the bound form"},
      {edit(page, script_line, "var uId = '" + test::catalog_update_id(8) + "';"),
       "Catalog detail script identity differs or is ambiguous"},
      {edit(page, "</body>", "<script>\r\n  " + script_line + "\r\n</script></body>"),
       "Catalog detail script identity differs or is ambiguous"},
      {edit(page, script_line, script_line + "\r\n" + script_line), "read"},
      {edit(page, script_line, "\t " + script_line + " \r"), "read"},
      {edit(page, script_line, "var uId = '" + base::ascii_upper(kUpdateId) + "';"),
       "Catalog detail script identity differs or is ambiguous"},
      {edit(page, "<span class=\"labelTitle\">Architecture:</span>\r\n  AMD64",
            "<span class=\"labelTitle\">Architecture:</span>\r\n  x64, amd64"),
       "Unsupported catalog architecture"},
      {edit(page, "<span class=\"labelTitle\">Architecture:</span>\r\n  AMD64", "<span>AMD64</span>"),
       "Unsupported catalog architecture"},
      {edit(page, "  <div>\r\n" + hardware_id, "  <span>\r\n" + hardware_id + "</span><div>"),
       "Unsupported catalog hardware ID markup"},
      {edit(page, "DEV_15F3&amp;SUBSYS", "dev_15f3&amp;SUBSYS"), "read"},
      {edit(page, "&amp;SUBSYS_00008086", ""), "Invalid or duplicate catalog hardware ID"},
      {edit(page, "&amp;SUBSYS_00008086", "&amp;subsys_00008086 x"), "Invalid or duplicate catalog hardware ID"},
      {edit(page, "&amp;SUBSYS_00008086", "&amp;SUBSYS_0000808\u00E9"), "Invalid or duplicate catalog hardware ID"},
      {edit(page, "<div>\r\n    SWC", "<div>\r\n    <b></b>SWC"), "read"},
      {edit(page, "<div>\r\n    SWC", "<div></div><div>\r\n    SWC"), "Invalid or duplicate catalog hardware ID"},
      {edit(page, "SWC\\{", "SWC\\"), "Unmatched catalog hardware GUID brace"},
      {edit(page, "SWC\\{", "SWC\\}{"), "Ambiguous catalog hardware GUID braces"},
      {edit(page, "662DA}", "662DA}}"), "Ambiguous catalog hardware GUID braces"},
      {edit(page, "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "{ABC}"), "Invalid catalog update ID"},
      {edit(page, "Classification:</span> Drivers", "Classification:</span> Drivers (Other)"),
       "Catalog candidate is not a driver"},
      {edit(page, "<span id=\"ScopedViewHandler_driverModel\">",
            "<span id=\"ScopedViewHandler_driverModel\">  <!-- -->"),
       "read"},
      {page_of([](auto& detail) { detail.model = " "; }), "Empty catalog field: ScopedViewHandler_driverModel"},
      {page_of([](auto& detail) { detail.version = "2.4.100"; }), "Unsupported catalog driver version"},
      {page_of([](auto& detail) { detail.version_date = "1959-01-01"; }), "Invalid catalog date"},
      {edit(edit(page, "<span id=\"ScopedViewHandler_driverClass\">", "<span>"), "</form>",
            "</form><span id=\"ScopedViewHandler_driverClass\">Net</span>"),
       "Catalog detail field is outside the bound form"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(parse_catalog_detail_page(c.page, kUpdateId)), c.expected) << c.expected;
}

TEST(CatalogDetailPage, ReadsEmptyProductsAndBoundsTheHardwareIds) {
  model::CandidateMetadata detail = test::catalog_driver_detail(kUpdateId);
  // A driver without products is accepted, unlike one without hardware IDs at the end of this
  // test.
  detail.products.clear();
  detail.hardware_ids.clear();
  // Numbered IDs, ACPI\CON0 and onward, avoid the duplicate rule and fill the list exactly to its
  // maximum. One more then tips it over.
  for (std::size_t i = 0; i < kMaxCatalogHardwareIds; ++i)
    detail.hardware_ids.push_back("ACPI\\CON" + std::to_string(i));
  EXPECT_EQ(parse_catalog_detail_page(test::catalog_detail_page(detail), kUpdateId), detail);
  detail.hardware_ids.push_back("ACPI\\EXTRA");
  EXPECT_EQ(outcome(parse_catalog_detail_page(test::catalog_detail_page(detail), kUpdateId)),
            "Too many catalog hardware IDs");
  detail.hardware_ids.clear();
  EXPECT_EQ(outcome(parse_catalog_detail_page(test::catalog_detail_page(detail), kUpdateId)),
            "Catalog driver has no supported hardware IDs");
}

TEST(CatalogArchitectures, ReadListsAndTestTheMachinesOverlap) {
  using List = std::vector<std::string>;
  // Blanks around an item are dropped and AMD64 becomes x64, while order is kept as written.
  EXPECT_EQ(read_catalog_architectures(" AMD64 "), List{"x64"});
  EXPECT_EQ(read_catalog_architectures("x86,ARM64, x64"), (List{"x86", "arm64", "x64"}));
  EXPECT_EQ(read_catalog_architectures("ia64"), List{"ia64"});
  // One bad item spoils the whole list: a repeat after renaming, an empty item between or after
  // commas, an empty text, an unknown name, or a space used as separator.
  for (const char* text : {"x64, amd64", "x64,,arm64", "", "x64,", "arm", "x64 arm64"}) {
    EXPECT_EQ(read_catalog_architectures(text), std::nullopt) << text;
  }
  EXPECT_TRUE(catalog_architectures_overlap("x64, arm64", "AMD64"));
  EXPECT_FALSE(catalog_architectures_overlap("ia64", "x64"));
  // The second argument is one machine architecture, not a list, so even two identical lists do
  // not overlap. A first argument that cannot be read, such as "x64, x64", overlaps nothing
  // either.
  EXPECT_FALSE(catalog_architectures_overlap("x64, arm64", "x64, arm64"));
  EXPECT_FALSE(catalog_architectures_overlap("x64, x64", "x64"));
  EXPECT_FALSE(catalog_architectures_overlap("x64", "ARM"));
}

}  // namespace
}  // namespace quillet::catalog_readers
