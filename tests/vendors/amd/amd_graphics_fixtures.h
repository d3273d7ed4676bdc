/*
 * Builds the inventory and the HTML pages that the AMD graphics tests feed to the code under test.
 * The functions keep no state and return fresh values, so a test can change one copy freely. Text
 * from article goes into product_page, and text from license_agreement_markup goes into
 * license_page; release_notes stands alone. The defaults together describe release 25.8.1, which
 * appears in the revision, the package name, the notes path and the notes, so those must change
 * together.
 */
#pragma once

// A Windows 11 desktop with a Ryzen 7 9800X3D, its integrated graphics on
// AMD's driver and an RX 7600 on Windows' basic display driver, and AMD's pages
// for it written from their documented layout.

#include <string>
#include <string_view>
#include <vector>

#include "model/scan/inventory.h"

namespace quillet::vendors::amd::test_fixtures {

// The vendor and device parts match the hardware ids of the third device below. The ignored-device
// case uses this instance id in lower case.
inline constexpr std::string_view kRadeonId = "PCI\\VEN_1002&DEV_7480\\4&2B4E9E2F&0&0008";
inline constexpr std::string_view kIntegratedId = "PCI\\VEN_1002&DEV_13C0\\3&2411E6FE&0&41";

inline model::Device ryzen_processor(std::string id) {
  return model::Device{.id = std::move(id),
                       .name = "AMD Ryzen 7 9800X3D 8-Core Processor",
                       .device_class = "Processor",
                       .manufacturer = "Advanced Micro Devices",
                       .hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_26_Model_68", "AuthenticAMD_-_AMD64"},
                       .provider = "Microsoft",
                       .is_signed = true};
}

// Order matters here: tests reach the RX 7600 as devices[2], so new devices belong at the end.
inline model::Inventory desktop_inventory() {
  model::Inventory inventory;
  inventory.machine = model::Machine{.manufacturer = "Micro-Star International Co., Ltd.",
                                     .model = "MS-7E49",
                                     .os = "Microsoft Windows 11 Pro",
                                     .build = 26100,
                                     .architecture = "x64"};
  inventory.devices.push_back(ryzen_processor("ACPI\\AUTHENTICAMD_-_AMD64_FAMILY_26_MODEL_68\\_0"));
  // The integrated graphics already run AMD's driver, at 32.0.21013.1000, which is older than both
  // branches in the release notes.
  inventory.devices.push_back(
      model::Device{.id = std::string(kIntegratedId),
                    .name = "AMD Radeon(TM) Graphics",
                    .device_class = "Display",
                    .manufacturer = "Advanced Micro Devices, Inc.",
                    .hardware_ids = {"PCI\\VEN_1002&DEV_13C0&SUBSYS_7E491462&REV_C9",
                                     "PCI\\VEN_1002&DEV_13C0&CC_030000", "PCI\\VEN_1002&DEV_13C0"},
                    .driver_version = "32.0.21013.1000",
                    .provider = "Advanced Micro Devices, Inc.",
                    .is_signed = true});
  // Neither the name nor the manufacturer mentions AMD; only the ids, with vendor 1002 and device
  // 7480, tell what the card is.
  inventory.devices.push_back(
      model::Device{.id = std::string(kRadeonId),
                    .name = "Microsoft Basic Display Adapter",
                    .device_class = "Display",
                    .manufacturer = "(Standard display types)",
                    .hardware_ids = {"PCI\\VEN_1002&DEV_7480&SUBSYS_24181458&REV_CF",
                                     "PCI\\VEN_1002&DEV_7480&CC_030000", "PCI\\VEN_1002&DEV_7480&CC_0300"},
                    .driver_version = "10.0.26100.1",
                    .provider = "Microsoft",
                    .is_signed = true});
  // A device from another vendor and class, with no driver version or provider set.
  inventory.devices.push_back(model::Device{.id = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897\\1",
                                            .name = "Realtek High Definition Audio",
                                            .device_class = "MEDIA",
                                            .hardware_ids = {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897"}});
  return inventory;
}

// The path part must equal kGraphicsPackagePath in the download fixture, where the package is
// served.
inline constexpr std::string_view kPackageUrl =
    "https://drivers.amd.com/drivers/whql-amd-software-adrenalin-edition-25.8.1-win11-b.exe";
// This link starts at the site root while the package link is absolute, so the default links cover
// both forms.
inline constexpr std::string_view kNotesPath = "/en/resources/support-articles/release-notes/RN-RAD-WIN-25-8-1.html";
inline constexpr std::string_view kRadeonPagePath =
    "/en/support/downloads/drivers.html/graphics/radeon-rx/radeon-rx-7000-series/amd-radeon-rx-7600.html";
inline constexpr std::string_view kRyzenPagePath =
    "/en/support/downloads/drivers.html/processors/ryzen/ryzen-9000-series/amd-ryzen-7-9800x3d.html";
// The fixture serves the agreement here; the default link in product_page names a different path.
inline constexpr std::string_view kLicensePath = "/en/legal/eula/amd-software-eula.html";

// One release of a product page's Windows 11 part.
struct ArticleFields {
  // The heading and revision feed the channel text: "AMD Software: Adrenalin Edition" and
  // "Adrenalin 25.8.1 (WHQL Recommended)" lead to "AMD Software: Adrenalin Edition 25.8.1 ·
  // Recommended" in the plan.
  std::string heading = "AMD Software: Adrenalin Edition";
  std::string revision = "Adrenalin 25.8.1 (WHQL Recommended)";
  std::string date = "2025-08-20";
  std::string size = "845 MB";
  std::vector<std::string> links{std::string(kPackageUrl), std::string(kNotesPath)};
};

// Field values are inserted without escaping, so a test may pass markup in them. An empty links
// list gives an article without anchors.
inline std::string article(const ArticleFields& fields) {
  std::string text = "<article class=\"driver\">\n<h4>" + fields.heading + "</h4>\n";
  text += "<div><strong>Revision Number</strong><p>" + fields.revision + "</p></div>\n";
  text += "<div><strong>Release Date</strong><p>" + fields.date + "</p></div>\n";
  text += "<div><strong>File Size</strong><p>" + fields.size + "</p></div>\n";
  for (const std::string& link : fields.links) text += "<a class=\"btn\" href=\"" + link + "\">Link</a>\n";
  return text + "</article>\n";
}

// A product's driver page: its title, and the download accordion whose
// Windows 11 part holds `articles` after the licence link.
inline std::string product_page(std::string_view product_name, std::string_view articles,
                                std::string_view license_link = "href=\"/en/legal/eula.html\"") {
  // The Windows 10 part is added whatever `articles` holds, with revision 24.9.1 but the default
  // links, date and size. Code that ignored the section headings would therefore find a second
  // release. `license_link` is the whole attribute, not just its address, so a caller can vary its
  // form.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::string(product_name) +
         " Drivers and Downloads | Latest Version</title></head><body>\n"
         "<section class=\"download-accordion\" id=\"drivers\">\n<h3>Windows 11 - 64-Bit Edition</h3>\n"
         "<p>Use of the software is subject to <a " +
         std::string(license_link) + ">the licence</a>.</p>\n" + std::string(articles) +
         "<h3>Windows 10 - 64-Bit Edition</h3>\n" + article({.revision = "Adrenalin 24.9.1 (WHQL Recommended)"}) +
         "</section>\n</body></html>\n";
}

inline constexpr std::string_view kFirstBranch =
    "AMD Software: Adrenalin Edition 25.8.1 Driver Version 25.10.16.01 for Windows 10 and Windows 11 (Windows "
    "Driver Store Version 32.0.21016.999).";
inline constexpr std::string_view kSecondBranch =
    "AMD Software: Adrenalin Edition 25.8.1 Driver Version 25.10.13.08 for Windows 10 and Windows 11 (Windows "
    "Driver Store Version 32.0.21016.1001).";

// The release notes of 25.8.1 with the packaged items `branches`.
inline std::string release_notes(const std::vector<std::string>& branches = {std::string(kFirstBranch),
                                                                             std::string(kSecondBranch)},
                                 std::string_view radeon_cell = "AMD Radeon RX 7600/7700/7800/7900 Series Graphics") {
  // The default `radeon_cell` names the RX 7600 only as the first entry of a slash-separated list.
  // Processors with integrated graphics sit in a separate table with desktop and mobile columns.
  std::string text =
      "<html><head><title>AMD Software: Adrenalin Edition 25.8.1 Driver Release Notes</title></head><body>"
      "<div class=\"notes\">\n<h2>Highlights</h2><p>New game support.</p>\n"
      "<h2>Radeon Product Compatibility</h2>\n<table><tr><td>AMD Radeon RX 9000 Series Graphics</td><td>" +
      std::string(radeon_cell) +
      "</td></tr></table>\n"
      "<h2>AMD Processors with Radeon Graphics Product Compatibility</h2>\n"
      "<table><tr><th>DESKTOP</th><th>MOBILE</th></tr><tr><td>AMD Ryzen Processors with Radeon Graphics</td>"
      "<td>AMD Ryzen AI 300 Series</td></tr></table>\n"
      "<h2>Compatible Operating Systems</h2>\n<ul><li>Windows 10 (64-bit version 1809 and later)</li>"
      "<li>Windows 11 version 21H2 and later</li></ul>\n<h2>Packaged Contents</h2>\n<ul>\n";
  for (const std::string& branch : branches) text += "<li>" + branch + "</li>\n";
  return text + "<li>Ryzen AI NPU MCDM Driver version 32.0.203.280</li>\n</ul>\n</div></body></html>\n";
}

// The agreement section of AMD's licence page: numbered clauses long enough for
// the review, the supplemental terms and their closing sentence, with `extra`
// placed just before the closing sentence's paragraph and `tail` after it.
inline std::string license_agreement_markup(std::string_view extra = "", std::string_view tail = "") {
  // The review test expects the plan's licence text to start with exactly this heading.
  std::string markup = "<h2>AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)</h2>\n";
  // The non-breaking space, the line break and the escaped ampersand with no spaces around it all
  // need handling when the markup is turned into plain text.
  markup +=
      "<p class=\"intro\">IMPORTANT-READ CAREFULLY: DO NOT INSTALL, COPY OR USE THE SOFTWARE&nbsp;UNTIL YOU "
      "HAVE READ THIS AGREEMENT.<br>It applies to AMD&amp;its licensors.</p>\n<ol>\n";
  // Thirteen clauses of seven 95-character sentences give 91 sentences, or about 8,600 characters.
  for (int clause = 1; clause <= 13; ++clause) {
    markup += "<li><b>" + std::to_string(clause) + ". Clause</b> ";
    for (int sentence = 0; sentence < 7; ++sentence) {
      markup += "The terms of this clause bind the licensee and AMD as written, with no other warranty implied. ";
    }
    markup += "</li>\n";
  }
  markup += "<li><b>14. Entire Agreement</b> This Agreement is the entire agreement between the parties.</li>\n</ol>\n";
  markup += "<h3>SUPPLEMENTAL TERMS FOR AMD SOFTWARE: ADRENALIN EDITION</h3>\n";
  // The missing space after "4." is part of the input, as are the decimal and hexadecimal
  // character references and the nested link.
  markup +=
      "<p><strong>4.Privacy</strong> See AMD&#39;s privacy notice &#x2014; <a href=\"/en/legal/privacy.html\">"
      "privacy</a>.</p>\n";
  // Text placed here falls inside the agreement, before its closing sentence, so it changes the
  // wording that a review was based on.
  markup += std::string(extra);
  markup +=
      "<p><span>By installing or using this Software, you acknowledge and accept these Supplemental Terms in "
      "addition to the AMD Software End User License Agreement (EULA).</span></p>";
  // Text placed here comes after the closing sentence but still inside the page's container.
  markup += std::string(tail);
  return markup;
}

// The page title resembles the agreement's heading but differs in case and lacks "(EULA)", so the
// two can be told apart.
inline std::string license_page(std::string_view agreement) {
  return "<!DOCTYPE html><html><head><title>AMD Software End User License Agreement</title></head><body>"
         "<div class=\"legal\">" +
         std::string(agreement) + "\n</div></body></html>";
}

}  // namespace quillet::vendors::amd::test_fixtures
