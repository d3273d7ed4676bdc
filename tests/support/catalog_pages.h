/*
 * Builds catalog pages and the records they stand for from the same values, so a test can parse a
 * page and compare the result with its record. The search pages put their own content between
 * search_top and search_bottom, which open and close the same elements, and all pages share
 * page_head, hidden_inputs and footer. Record builders and page writers have to change together:
 * dates, sizes and digests are held in one form in the record and written in another on the page.
 * Everything is computed from the arguments, so equal arguments give equal pages.
 */
#pragma once

// Pages as the update catalog's site writes them, built from the records they
// should read as: a results page of a search (with the site's footer and
// language table mis-nestings, repeated hidden inputs and an id-less row outside
// the results), its empty, busy and throttled answers, the detail view of an
// update and its download dialog. Parser tests edit these pages to make each
// refusal; the transport tests serve them from the local HTTPS server.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/catalog/catalog_search_cache.h"

namespace quillet::test {

inline constexpr std::uint32_t kCatalogPageRows = 25;
inline constexpr std::string_view kCatalogTestDownloadHost = "catalog.s.download.windowsupdate.com";

// Works character by character in one pass, so the ampersand of an entity just written is not
// escaped again: `a&<` becomes `a&amp;&lt;`. Bytes of multi-byte UTF-8 characters pass through
// unchanged.
inline std::string catalog_html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A distinct canonical update ID for each number.
inline std::string catalog_update_id(std::uint32_t n) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string digits(8, '0');
  // Fills the eight digits from the right, four bits a turn: 26 is 0x1a and gives 0000001a. The
  // digits stand both at the front and in the last group, where four fixed digits bring them to
  // the twelve a UUID needs there.
  for (int i = 7, value = static_cast<int>(n); i >= 0; --i, value >>= 4)
    digits[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return digits + "-5e1f-4c2a-9b3d-" + digits + "c0de";
}

// The row the n-th result of a search (counted from 0) reads as.
inline model::SearchRow catalog_search_row(std::uint32_t n) {
  model::SearchRow row;
  row.update_id = catalog_update_id(n);
  // The sign at the end is not ASCII, so a reader that mishandles the page's encoding gets a
  // different title.
  row.title = "Contoso Ltd. - Net - 2.4." + std::to_string(100 + n) + ".0 \u00AE";
  row.products = "Windows 11 Client, version 22H2 and later, Servicing Drivers";
  row.classification = "Drivers (Networking)";
  // The day runs from 1 to 28 and then starts over, padded to two digits: n = 8 gives 2023-07-09,
  // n = 9 gives 2023-07-10 and n = 28 is back at 2023-07-01.
  row.last_updated = "2023-07-" + std::string(n % 28 + 1 < 10 ? "0" : "") + std::to_string(n % 28 + 1);
  // Rows 4, 9, 14 and so on have no version, which result_row writes as "n/a"; a full page thus
  // holds both kinds.
  if (n % 5 != 4) row.version = "2.4." + std::to_string(100 + n) + ".0";
  // One byte more for each row, so neighbouring rows differ in their exact size although both are
  // shown as 1 MB.
  row.bytes = 1'048'576 + n;
  return row;
}

// The first `count` rows of page `page` of a search with `total` results.
inline std::vector<model::SearchRow> catalog_page_rows(std::uint32_t total, std::uint32_t page) {
  std::vector<model::SearchRow> rows;
  // Pages count from 1 and rows from 0. With 60 results, page 3 covers n = 50 to 59 and stops at
  // the total, so it has ten rows; a page past the end has none.
  for (std::uint32_t n = (page - 1) * kCatalogPageRows; n < total && n < page * kCatalogPageRows; ++n) {
    rows.push_back(catalog_search_row(n));
  }
  return rows;
}

namespace catalog_page_detail {

// Turns the record's date into the form the pages show: 2023-07-04 becomes 7/4/2023, since going
// through a number drops the leading zeros. The input must be year, month and day at these fixed
// places; a shorter text makes substr throw.
inline std::string month_day_year(std::string_view iso) {
  const auto number = [&](std::size_t at, std::size_t length) {
    return std::to_string(std::stoi(std::string(iso.substr(at, length))));
  };
  return number(5, 2) + "/" + number(8, 2) + "/" + std::string(iso.substr(0, 4));
}

// The title goes in unescaped, so callers pass plain text. The style and script hold a bare `>`
// and braces, which a parser has to take as raw text and not as markup.
inline std::string page_head(std::string_view title) {
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" dir=\"ltr\">\r\n"
         "<head>\r\n<title>\r\n\t" +
         std::string(title) +
         "\r\n</title>\r\n"
         "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />\r\n"
         "<link href=\"Style/catalog.css\" rel=\"stylesheet\" type=\"text/css\" />\r\n"
         "<style type=\"text/css\">.hidden > td { display: none; }</style>\r\n"
         "<script type=\"text/javascript\">if (top.location != self.location) { top.location = self.location; "
         "}</script>\r\n"
         "</head>\r\n";
}

// The hidden inputs every page repeats, once at the top and once in the footer form.
inline std::string hidden_inputs() {
  return "<input type=\"hidden\" id=\"sku\" value=\"\" />\r\n<input type=\"hidden\" id=\"version\" value=\"7.0\" />\r\n"
         "<input type=\"hidden\" id=\"serverName\" value=\"www.catalog.update.microsoft.com\" />\r\n";
}

// The site's footer leaves its copyright span open and its language table's last row unclosed.
inline std::string footer() {
  return "<div id=\"footerBox\">\r\n<div id=\"innerFooterBox\">\r\n"
         "<a href=\"Home.aspx\">Home</a> | <a href=\"Faq.aspx\">FAQ</a>\r\n"
         "<span id=\"copyrightText\">&copy; 2026 Microsoft Corporation. All Rights Reserved.&nbsp;\r\n"
         "</div>\r\n</div>\r\n"
         "<div id=\"languageContentBody\">\r\n<table class=\"languages\">\r\n"
         "<tr><td><a href=\"?mkt=en-us\">English</a></td></tr>\r\n"
         "<tr><td><a href=\"?mkt=de-de\">Deutsch</a></td>\r\n"
         "</table>\r\n</div>\r\n" +
         hidden_inputs();
}

// Leaves the body, the form and the results container open for the caller's content, so each use
// needs search_bottom after it. The escaped query appears three times: in the form's action, in
// the search box and in the heading. The inputs are never closed, and `autofocus` and `disabled`
// have no value, as HTML allows but XML does not.
inline std::string search_top(std::string_view query) {
  const std::string escaped = catalog_html_escape(query);
  return page_head("Microsoft Update Catalog") + "<body class=\"mainBody\">\r\n<!-- catalog search results -->\r\n" +
         hidden_inputs() + "<form name=\"aspnetForm\" method=\"post\" action=\"./Search.aspx?q=" + escaped +
         "\" id=\"aspnetForm\">\r\n"
         "<div id=\"headerBox\">\r\n<input name=\"ctl00$searchTextBox\" type=\"text\" value=\"" +
         escaped +
         "\" maxlength=\"100\" id=\"ctl00_searchTextBox\" class=\"searchBox\" autofocus />\r\n"
         "<input type=\"submit\" value=\"Search\" id=\"ctl00_searchButton\" disabled>\r\n</div>\r\n"
         "<div id=\"ctl00_catalogBody_searchResultsContainer\">\r\n"
         "<span class=\"resultsHeader\">Search results for <span id=\"ctl00_catalogBody_searchString\">&quot;" +
         escaped + "&quot;</span></span><br />\r\n";
}

// Closes the results container and the form that search_top opened, in that order; the footer
// therefore lies outside both.
inline std::string search_bottom() { return "</div>\r\n</form>\r\n" + footer() + "</body>\r\n</html>\r\n"; }

// `number` is the row's place on its page, counted from 0, not its place in the whole search. It
// ends the row's and the cells' ids: the title cell of the first row is the update ID followed by
// _C1_R0.
inline std::string result_row(const model::SearchRow& row, std::size_t number) {
  const std::string& id = row.update_id;
  const std::string r = "_R" + std::to_string(number);
  // Puts its content in as markup, because some cells hold tags; text from the record has to be
  // escaped by the caller.
  const auto cell = [&](int column, std::string_view content) {
    return "<td class=\"resultsbottomBorder resultspadding\" id=\"" + id + "_C" + std::to_string(column) + r + "\">" +
           std::string(content) + "</td>\r\n";
  };
  // Whole megabytes, rounded down: 1,048,600 bytes show as 1 MB. The exact count is found in the
  // hidden _originalSize span, which is the one that matches the record's `bytes`.
  std::string size_shown = std::to_string(row.bytes / 1'048'576) + " MB";
  // Columns 0 and 7 hold the image and the button and stand under the two empty headers. Title,
  // products and date are surrounded by line breaks and spaces, so a reader must trim them to get
  // the record's text.
  return "<tr id=\"" + id + r + "\">\r\n" + cell(0, "<img src=\"Images/check.gif\" alt=\"\">") +
         cell(1, "<a id=\"" + id + "_link\" href=\"javascript:void(0);\" onclick='goToDetails(\"" + id +
                     "\");'>\r\n    " + catalog_html_escape(row.title) + "\r\n</a>") +
         cell(2, "\r\n  " + catalog_html_escape(row.products) + "\r\n") +
         cell(3, catalog_html_escape(row.classification)) +
         cell(4, "\r\n    " + month_day_year(row.last_updated) + "\r\n") + cell(5, row.version ? *row.version : "n/a") +
         cell(6, "<span id=\"" + id + "_size\">" + size_shown + "</span> <span id=\"" + id +
                     "_originalSize\" style=\"display:none;\">" + std::to_string(row.bytes) + "</span>") +
         cell(7, "<input id=\"" + id + "\" class=\"flatBlueButtonDownload\" type=\"button\" value=\"Download\" />") +
         "</tr>\r\n";
}

}  // namespace catalog_page_detail

// Page `page` of a search for `query` with `total` results, holding `rows`
// (normally catalog_page_rows); `truncated` adds the site's cut-off note.
inline std::string catalog_results_page(std::string_view query, const std::vector<model::SearchRow>& rows,
                                        std::uint32_t total, std::uint32_t page, bool truncated = false) {
  using namespace catalog_page_detail;
  // Rounds up, so a partly filled last page counts: 60 results give 84 / 25 = 3 pages, 50 give 74
  // / 25 = 2.
  const std::uint32_t pages = (total + kCatalogPageRows - 1) / kCatalogPageRows;
  // Counted from 1 for display. Page 3 of 60 results gives 75 - 24 = 51 as the first and min(60,
  // 75) = 60 as the last, shown as "51 - 60 of 60 (page 3 of 3)". These numbers come from the
  // arguments and not from `rows`, so a test can pass rows that contradict them.
  const std::uint32_t first = kCatalogPageRows * page - (kCatalogPageRows - 1);
  const std::uint32_t last = std::min(total, kCatalogPageRows * page);
  std::string html = search_top(query);
  html += "<span id=\"ctl00_catalogBody_searchDuration\">" + std::to_string(first) + " - " + std::to_string(last) +
          " of " + std::to_string(total) + " (page " + std::to_string(page) + " of " + std::to_string(pages) +
          ")</span>\r\n";
  // Both forms carry the same id; the last page has a disabled span where the others have a link.
  // Finding the id is thus not enough to know that another page follows.
  if (page < pages) {
    html +=
        "<a id=\"ctl00_catalogBody_nextPageLinkText\" data-commandname=\"next\" "
        "href=\"javascript:void(0)\">Next</a>\r\n";
  } else {
    html += "<span id=\"ctl00_catalogBody_nextPageLinkText\" class=\"disabled\">Next</span>\r\n";
  }
  if (truncated) {
    html +=
        "<div id=\"ctl00_catalogBody_textMoreResults\">Only the first 1000 results are shown. Refine your "
        "search.</div>\r\n";
  }
  html +=
      "<table id=\"ctl00_catalogBody_updateMatches\" class=\"resultsBorder\" cellpadding=0>\r\n<tr "
      "id=\"headerRow\">\r\n";
  static constexpr std::string_view kHeaders[] = {"",        "Title", "Products", "Classification", "Last Updated",
                                                  "Version", "Size",  ""};
  // Eight headers for the eight cells of result_row; a column added to one has to be added to the
  // other.
  for (int c = 0; c < 8; ++c) {
    html += "<th id=\"header_C" + std::to_string(c) + "\" class=\"resultsheader\">" + std::string(kHeaders[c]) +
            "</th>\r\n";
  }
  html += "</tr>\r\n";
  // The header row sits in the same table as the results and is told apart by its id. The index
  // passed here becomes the row number in the ids.
  for (std::size_t i = 0; i < rows.size(); ++i) html += result_row(rows[i], i);
  html += "</table>\r\n";
  return html + search_bottom();
}

// The record a results page reads as.
inline model::SearchPage catalog_results_record(std::string_view query, std::uint32_t total, std::uint32_t page,
                                                bool truncated = false) {
  model::SearchPage record;
  record.query = std::string(query);
  // Matches a page built from catalog_page_rows with the same total and page; for a page with
  // other rows a test has to set these itself.
  record.rows = catalog_page_rows(total, page);
  record.total = total;
  record.page = page;
  // The same test that decides on the Next link: with 50 results it is true on page 1 and false on
  // page 2, which is exactly full.
  record.has_more = page < (total + kCatalogPageRows - 1) / kCatalogPageRows;
  record.truncated = truncated;
  return record;
}

// Has neither the result count nor the table, just the noResults element in the same container, so
// an empty search can be told from a page that lost its table.
inline std::string catalog_empty_results_page(std::string_view query) {
  using namespace catalog_page_detail;
  return search_top(query) +
         "<div id=\"ctl00_catalogBody_noResults\">\r\n<span id=\"ctl00_catalogBody_noResultText\">We did not find "
         "any results for</span>\r\n</div>\r\n" +
         search_bottom();
}

// The site's answer without its result table when it is overloaded.
inline std::string catalog_busy_page(std::string_view query) {
  using namespace catalog_page_detail;
  return search_top(query) + "<div class=\"errorMessage\">The website has encountered a problem.</div>\r\n" +
         search_bottom();
}

// Like the busy page it lacks the table, but its message has an id of its own, which lets a reader
// tell the two apart.
inline std::string catalog_throttled_page(std::string_view query) {
  using namespace catalog_page_detail;
  return search_top(query) +
         "<div id=\"ctl00_catalogBody_searchThrottled\">You have made too many requests. Try again later.</div>\r\n" +
         search_bottom();
}

// The record of a driver's detail view.
inline model::CandidateMetadata catalog_driver_detail(std::string_view update_id) {
  model::CandidateMetadata detail;
  detail.update_id = std::string(update_id);
  detail.architecture = "AMD64";
  // The ampersands in these IDs are escaped on the page and have to be decoded again. The longer
  // ID contains the second one as its beginning, so a comparison by prefix would mix them up.
  detail.hardware_ids = {"PCI\\VEN_8086&DEV_15F3&SUBSYS_00008086", "PCI\\VEN_8086&DEV_15F3",
                         "SWC\\{6B29FC40-CA47-1067-B31D-00DD010662DA}"};
  detail.provider = "Contoso Ltd.";
  detail.version = "2.4.100.0";
  detail.driver_class = "Net";
  detail.classification = "Drivers";
  detail.products = "Windows 11 Client, version 22H2 and later, Servicing Drivers";
  detail.model = "Contoso Ethernet Controller I225-V";
  detail.version_date = "2023-07-04";
  return detail;
}

// The detail view of `detail`'s update, shown under `classification` (the
// site shows updates of every kind in the same layout).
inline std::string catalog_detail_page(const model::CandidateMetadata& detail,
                                       std::string_view classification = "Drivers") {
  using namespace catalog_page_detail;
  // Just the value is escaped; id and label are fixed markup from the calls below.
  const auto field = [](std::string_view id, std::string_view label, std::string_view value) {
    return "<div><span class=\"labelTitle\">" + std::string(label) + "</span>\r\n<span id=\"" + std::string(id) +
           "\">" + catalog_html_escape(value) + "</span></div>\r\n";
  };
  std::string html =
      page_head("Microsoft Update Catalog") + "<body class=\"scopedViewBody\">\r\n" + hidden_inputs() +
      "<form name=\"scopedViewInline\" method=\"post\" action=\"./ScopedViewInline.aspx?updateid=" + detail.update_id +
      "\" id=\"scopedViewInline\">\r\n<div id=\"tabBody\">\r\n";
  // Architecture, classification and products are bare text after a label inside their div, while
  // the fields further down have a span with an id for the value. A reader has to handle both
  // shapes, and to leave the label out in this one.
  html += "<div id=\"archDiv\">\r\n<span class=\"labelTitle\">Architecture:</span>\r\n  " +
          catalog_html_escape(detail.architecture) + "\r\n</div>\r\n";
  // Written from the argument, not from detail.classification, so a caller who changes one and
  // expects the page to match the record must change the other.
  html += "<div id=\"classificationDiv\"><span class=\"labelTitle\">Classification:</span> " +
          std::string(classification) + "</div>\r\n";
  html += "<div id=\"productsDiv\"><span class=\"labelTitle\">Supported products:</span>\r\n  " +
          catalog_html_escape(detail.products) + "\r\n</div>\r\n";
  html += field("ScopedViewHandler_driverProvider", "Driver Provider:", detail.provider);
  html += field("ScopedViewHandler_version", "Version:", detail.version);
  html += field("ScopedViewHandler_driverClass", "Driver Class:", detail.driver_class);
  html += field("ScopedViewHandler_driverModel", "Driver Model:", detail.model);
  html += field("ScopedViewHandler_versionDate", "Version Date:", month_day_year(detail.version_date));
  html += "<div id=\"driverhwIDs\">\r\n";
  for (const std::string& id : detail.hardware_ids)
    html += "  <div>\r\n    " + catalog_html_escape(id) + "\r\n  </div>\r\n";
  html += "</div>\r\n</div>\r\n</form>\r\n";
  // The script holds bare `>` and `&&`, which must not be read as markup or entities.
  html += "<script type=\"text/javascript\">\r\n    var uId = '" + detail.update_id +
          "';\r\n    function goBack() { if (history.length > 1 && uId != '') history.back(); }\r\n</script>\r\n";
  return html + footer() + "</body>\r\n</html>\r\n";
}

namespace catalog_page_detail {

// Repeatable filler in place of a real digest; no file content is hashed. Seed 0 gives 7, 36, 65
// and so on, and seed 1 starts at 138. Just the low eight bits of the seed count, so seeds 256
// apart give the same bytes.
inline std::string digest_bytes(std::uint32_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((seed * 131 + i * 29 + 7) & 0xFF);
  return bytes;
}

inline std::string hex(std::string_view bytes) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (const char byte : bytes) {
    // The cast keeps bytes from 0x80 up from turning negative, which would index outside the
    // table: 0x8A gives 8, then a.
    out += kHex[static_cast<unsigned char>(byte) >> 4];
    out += kHex[static_cast<unsigned char>(byte) & 0x0F];
  }
  return out;
}

// Undoes hex() two digits at a time; a single digit left at the end is dropped.
inline std::string unhex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return bytes;
}

}  // namespace catalog_page_detail

// The record of a dialog with `count` files; every file carries both digests.
inline model::DownloadMetadata catalog_download_files(std::string_view update_id, std::uint32_t count) {
  using namespace catalog_page_detail;
  model::DownloadMetadata metadata;
  metadata.update_id = std::string(update_id);
  for (std::uint32_t i = 0; i < count; ++i) {
    model::DownloadFile file;
    // The index keeps names apart within a dialog and the first eight characters of the update ID
    // keep them apart between updates, as in contoso-net_0_0000001a.cab.
    file.file_name = "contoso-net_" + std::to_string(i) + "_" + std::string(update_id.substr(0, 8)) + ".cab";
    // Even files lie under /c/ and odd ones under /d/, so a dialog with two files covers both
    // folders.
    file.url = "https://" + std::string(kCatalogTestDownloadHost) + "/" + (i % 2 == 0 ? "c" : "d") +
               "/msdownload/update/driver/drvs/2023/07/" + file.file_name;
    // Twenty bytes become the 40 hex digits of a SHA-1 and 32 become the 64 of a SHA-256. The
    // shifted seed makes the two digests of a file start differently: for file 0 the first bytes
    // are 7 and 191.
    file.sha1 = hex(digest_bytes(i, 20));
    file.sha256 = hex(digest_bytes(i + 1000, 32));
    metadata.files.push_back(std::move(file));
  }
  return metadata;
}

// The download dialog whose script lists `metadata`'s files; a file without
// one of the digests leaves that assignment out.
inline std::string catalog_download_dialog(const model::DownloadMetadata& metadata) {
  using namespace catalog_page_detail;
  // The file list exists on the page just as script assignments, so a reader has to take it from
  // the script text; the visible link carries no address.
  std::string script = "\r\n    var downloadInformation = new Array();\r\n";
  const std::string target = "    downloadInformation[0]";
  script += target + " = new Object();\r\n";
  script += target + ".updateID = '" + metadata.update_id + "';\r\n";
  script += target + ".isHotFix = false;\r\n";
  script += target + ".allFilesExist = true;\r\n";
  // The doubled backslash leaves a script escape of six characters on the page, not the sign
  // itself.
  script += target + ".enTitle = 'Contoso Ltd. - Net - 2.4.100.0 \\u00ae';\r\n";
  script += target + ".sizeLanguage = '';\r\n";
  script += target + ".files = new Array();\r\n";
  for (std::size_t i = 0; i < metadata.files.size(); ++i) {
    const model::DownloadFile& file = metadata.files[i];
    const std::string f = target + ".files[" + std::to_string(i) + "]";
    script += f + " = new Object();\r\n";
    script += f + ".url = '" + file.url + "';\r\n";
    script += f + ".fileName = '" + file.file_name + "';\r\n";
    // The record keeps digests in hex and the script in Base64, so the text is turned back into
    // bytes first: 20 bytes give 28 characters, 32 give 44. The SHA-1 goes under the plain name
    // `digest`.
    if (file.sha1) script += f + ".digest = '" + base::encode_base64(unhex(*file.sha1)) + "';\r\n";
    if (file.sha256) script += f + ".sha256 = '" + base::encode_base64(unhex(*file.sha256)) + "';\r\n";
    script += f + ".languages = '';\r\n";
    script += f + ".architectures = 'AMD64';\r\n";
    script += f + ".longLanguages = '';\r\n";
    script += f + ".defaultFileNameLength = 20;\r\n";
  }
  // Names downloadInformation once more without assigning to it, so a reader that searches for the
  // bare name finds more than the file list.
  script +=
      "\r\n    var minFilePathLength = 20;\r\n    function showFiles() { return downloadInformation.length > 0; }\r\n";
  return page_head("Microsoft Update Catalog") + "<body class=\"downloadBody\">\r\n" + hidden_inputs() +
         "<div id=\"downloadFiles\">\r\n<a href=\"javascript:void(0)\">Download</a>\r\n</div>\r\n"
         "<script type=\"text/javascript\">" +
         script + "</script>\r\n" + footer() + "</body>\r\n</html>\r\n";
}

}  // namespace quillet::test
