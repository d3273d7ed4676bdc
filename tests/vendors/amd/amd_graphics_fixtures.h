#pragma once

// A Windows 11 desktop with a Ryzen 7 9800X3D, its integrated graphics on
// AMD's driver and an RX 7600 on Windows' basic display driver, and AMD's pages
// for it written from their documented layout.

#include <string>
#include <string_view>

#include "model/scan/inventory.h"

namespace quillet::vendors::amd::test_fixtures {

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

inline model::Inventory desktop_inventory() {
  model::Inventory inventory;
  inventory.machine = model::Machine{.manufacturer = "Micro-Star International Co., Ltd.",
                                     .model = "MS-7E49",
                                     .os = "Microsoft Windows 11 Pro",
                                     .build = 26100,
                                     .architecture = "x64"};
  inventory.devices.push_back(ryzen_processor("ACPI\\AUTHENTICAMD_-_AMD64_FAMILY_26_MODEL_68\\_0"));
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
  inventory.devices.push_back(model::Device{.id = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897\\1",
                                            .name = "Realtek High Definition Audio",
                                            .device_class = "MEDIA",
                                            .hardware_ids = {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0897"}});
  return inventory;
}

// The agreement section of AMD's licence page: numbered clauses long enough for
// the review, the supplemental terms and their closing sentence, with `extra`
// placed just before the closing sentence's paragraph and `tail` after it.
inline std::string license_agreement_markup(std::string_view extra = "", std::string_view tail = "") {
  std::string markup = "<h2>AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)</h2>\n";
  markup +=
      "<p class=\"intro\">IMPORTANT-READ CAREFULLY: DO NOT INSTALL, COPY OR USE THE SOFTWARE&nbsp;UNTIL YOU "
      "HAVE READ THIS AGREEMENT.<br>It applies to AMD&amp;its licensors.</p>\n<ol>\n";
  for (int clause = 1; clause <= 13; ++clause) {
    markup += "<li><b>" + std::to_string(clause) + ". Clause</b> ";
    for (int sentence = 0; sentence < 7; ++sentence) {
      markup += "The terms of this clause bind the licensee and AMD as written, with no other warranty implied. ";
    }
    markup += "</li>\n";
  }
  markup += "<li><b>14. Entire Agreement</b> This Agreement is the entire agreement between the parties.</li>\n</ol>\n";
  markup += "<h3>SUPPLEMENTAL TERMS FOR AMD SOFTWARE: ADRENALIN EDITION</h3>\n";
  markup +=
      "<p><strong>4.Privacy</strong> See AMD&#39;s privacy notice &#x2014; <a href=\"/en/legal/privacy.html\">"
      "privacy</a>.</p>\n";
  markup += std::string(extra);
  markup +=
      "<p><span>By installing or using this Software, you acknowledge and accept these Supplemental Terms in "
      "addition to the AMD Software End User License Agreement (EULA).</span></p>";
  markup += std::string(tail);
  return markup;
}

inline std::string license_page(std::string_view agreement) {
  return "<!DOCTYPE html><html><head><title>AMD Software End User License Agreement</title></head><body>"
         "<div class=\"legal\">" +
         std::string(agreement) + "\n</div></body></html>";
}

}  // namespace quillet::vendors::amd::test_fixtures
