/*
 * Builds the support page, release notes and licence page as strings, along with the addresses and
 * paths that go with them. The three pages describe one release, so the revision, download address
 * and release notes address in one must agree with the others and with the constants. Tests serve
 * the pages over HTTPS or hand them straight to the readers. For a failing case they pass a page
 * through `replaced`, which makes the wording and the order of the markup part of what the tests
 * rely on.
 */
#pragma once

// AMD's chipset pages as the tests serve them, written from what the chipset
// source reads: a B650 support page with one chipset listing beside a graphics
// listing, and the bundle's release notes with the processor and component
// tables. A test changes a page by replacing a piece of its text.

#include <string>
#include <string_view>

namespace quillet::vendors::amd::testing_support {

// The page builders below spell these values out again instead of using the constants, so a new
// revision has to be changed in both places, including the dashed form 7-01-08-129.
inline constexpr std::string_view kBundleVersion = "7.01.08.129";
inline constexpr std::string_view kPackageUrl = "https://drivers.amd.com/drivers/AMD_Chipset_Software_7.01.08.129.exe";
inline constexpr std::string_view kNotesUrl =
    "https://www.amd.com/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-7-01-08-129.html";
// Paths carry no host, because the test server is scripted by path; the notes path is the tail of
// the notes address above.
inline constexpr std::string_view kSupportPath = "/en/support/downloads/drivers.html/chipsets/am5/b650.html";
inline constexpr std::string_view kNotesPath =
    "/en/resources/support-articles/release-notes/RN-RYZEN-CHIPSET-7-01-08-129.html";

// The no-break space in the size is deliberate input: readers are expected to return "66.5 MB"
// with a plain space.
inline std::string chipset_article() {
  return "<article class=\"listing\">\n"
         "  <h4 class=\"title\">AMD Chipset Drivers</h4>\n"
         "  <div><strong>Revision Number</strong><p>7.01.08.129</p></div>\n"
         "  <div><strong>Release Date</strong><p>2025-02-27</p></div>\n"
         "  <div><strong>File Size</strong><p>66.5&nbsp;MB</p></div>\n"
         "  <a class=\"button\" href=\"https://drivers.amd.com/drivers/AMD_Chipset_Software_7.01.08.129.exe\">"
         "Download</a>\n"
         "  <a href=\"https://www.amd.com/en/resources/support-articles/release-notes/"
         "RN-RYZEN-CHIPSET-7-01-08-129.html\">Release notes</a>\n"
         "</article>\n";
}

// The byte order mark, the entities and the stray end tag of a line break are there to be
// tolerated. The graphics listing has a heading and a link of its own, and must not be taken for a
// chipset listing.
inline std::string support_page(const std::string& articles = chipset_article()) {
  return "\xEF\xBB\xBF<!DOCTYPE html>\n<html lang=\"en\"><head><title>Drivers &amp; Support</title></head><body>\n"
         "<article><h4>AMD Software: Adrenalin Edition</h4><p>Graphics &trade; only<br></br></p>"
         "<a href=\"https://www.amd.com/en/support\">Support</a></article>\n" +
         articles + "</body></html>\n";
}

inline std::string release_notes() {
  return "<html><body>\n"
         "<h1>AMD Ryzen&trade; Chipset Driver Release Notes 7.01.08.129</h1>\n"
         "<p><a href=\"https://drivers.amd.com/drivers/AMD_Chipset_Software_7.01.08.129.exe\">Download</a> under the "
         "<a href=\"https://www.amd.com/en/legal/eula/chipset-eula.html\">licence</a>.</p>\n"
         "<table><tr><td>Processor</td><td>Windows 10</td><td>Windows 11</td></tr>\n"
         "<tr><td>AMD Ryzen&trade; 7000 Series Desktop Processors</td><td>Yes</td><td>Yes</td></tr>\n"
         "<tr><td>AMD Ryzen 9000 Series processors</td><td>No</td><td>Yes</td></tr></table>\n"
         "<h2>Package Contents</h2>\n"
         "<table><tr><td>Driver</td><td>Windows 10</td><td>Windows 11</td><td>Change Details</td></tr>\n"
         "<tr><td>AMD GPIO2 Driver</td><td>2.2.0.130</td><td>2.2.0.130</td><td>No change</td></tr>\n"
         "<tr><td>PT GPIO Driver</td><td>3.0.0.0</td><td>3.0.0.0</td><td>No change</td></tr>\n"
         "<tr><td>AMD SMBUS Driver</td><td>5.12.0.40</td><td>5.12.0.44</td><td>Updated</td></tr>\n"
         "<tr><td>AMD PSP Driver</td><td>5.39.0.0</td><td>5.39.0.0</td><td>Updated</td></tr>\n"
         "<tr><td>AMD 3D V-Cache Performance Optimizer Driver</td><td>1.0.0.10</td><td>1.0.0.10</td><td></td></tr>\n"
         "<tr><td>AMD PPM Provisioning File Driver</td><td>8.0.0.51</td><td>8.0.0.51</td><td></td></tr>\n"
         "</table></body></html>\n";
}

inline constexpr std::string_view kLicencePath = "/en/legal/eula/chipset-eula.html";

// AMD's chipset licence page: the agreement in one division, its clauses
// followed by a filler paragraph of `filler` letters that sets its length.
inline std::string licence_page(std::size_t filler = 8'000) {
  // The footer stands outside the agreement's division, so its text must not appear in the
  // extracted licence.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
         "<title>End User License Agreement for AMD Chipset Drivers</title></head><body>\n"
         "<div class=\"eula\"><p>IMPORTANT-READ CAREFULLY: Do not install the AMD Chipset Driver&nbsp;until you "
         "have read this agreement.<br>It binds you &amp; AMD.</p>\n"
         "<ol><li><b>Licence.</b> You may use the Software &#8217;as is&#8217; on your own PC.</li></ol>\n"
         "<p>" +
         std::string(filler, 'x') +
         "</p>\n<h3>ENTIRE AGREEMENT</h3><p><span class=\"c\">This is the whole agreement.</span></p>\n"
         "<h3>GENERAL PROVISIONS</h3><ul><li>These terms apply while this Software is installed and/or used.</li>"
         "</ul></div>\n<div class=\"footer\"><p>Footer</p></div></body></html>\n";
}

// `page` with the first `from` replaced by `to`; the piece must be there.
inline std::string replaced(std::string page, std::string_view from, std::string_view to) {
  const std::size_t at = page.find(from);
  // A missing piece gives a text that is no page at all. The case then fails on an unexpected
  // error, where an unchanged page could pass unnoticed.
  if (at == std::string::npos) return "(the test's piece is missing: " + std::string(from) + ")";
  return page.replace(at, from.size(), to);
}

}  // namespace quillet::vendors::amd::testing_support
