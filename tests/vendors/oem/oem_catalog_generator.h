#pragma once

// A Dell-style driver-pack catalog of many models, written in process for the
// reader's speed measurement and its test at the document limits: one pack per
// model, shaped like the catalog the Dell reader takes, with the attributes and
// indentation a real producer writes inside each pack. The packs follow one
// another with nothing between them: white space between the root's children
// is the root's text, and thousands of indented packs would pass its limit.

#include <cstddef>
#include <string>

namespace quillet::test::oem {

// The model name of pack `index`, so a caller can ask for one that is listed.
inline std::string generated_dell_model(std::size_t index) { return "Latitude " + std::to_string(10'000 + index); }

// Packs `first` to `first + count - 1`, each for one model and both Windows generations.
inline std::string generated_dell_catalog(std::size_t first, std::size_t count) {
  static const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<DriverPackManifest version=\"1.0\" baseLocation=\"downloads.dell.com\" dateTime=\"2024-05-01T00:00:00\">";
  xml.reserve(count * 1'500 + xml.size());
  for (std::size_t i = first; i < first + count; ++i) {
    const std::string number = std::to_string(10'000 + i);
    const std::string model = generated_dell_model(i);
    xml += "<DriverPackage releaseID=\"R" + number + "\" dateTime=\"2024-03-01T10:00:00-05:00\" dellVersion=\"A" +
           std::to_string(i % 30) + "\" format=\"cab\" hashMD5=\"0cc175b9c0f1b6a831c399e269772661\" path=\"FOLDER" +
           number + "M/1/Latitude-" + number + "-win11-A05-" + number + ".CAB\" size=\"" +
           std::to_string(500'000'000 + i) +
           "\" type=\"win\" vendorVersion=\"A05\">\r\n"
           "    <Name><Display lang=\"en\"><![CDATA[" +
           model +
           " Windows 11 Driver Pack]]></Display></Name>\r\n"
           "    <Description><Display lang=\"en\">This driver pack contains the drivers &amp; applications for "
           "the " +
           model +
           " system.</Display></Description>\r\n"
           "    <SupportedSystems>\r\n      <Brand key=\"4\" prefix=\"LAT\">\r\n"
           "        <Display lang=\"en\"><![CDATA[Latitude]]></Display>\r\n"
           "        <Model name=\"" +
           model + "\" systemID=\"0" + number.substr(1) +
           "\">\r\n"
           "          <Display lang=\"en\"><![CDATA[" +
           number +
           "]]></Display>\r\n        </Model>\r\n"
           "      </Brand>\r\n    </SupportedSystems>\r\n    <SupportedOperatingSystems>\r\n"
           "      <OperatingSystem osCode=\"Windows11\" osVendor=\"Microsoft\" osArch=\"x64\" osType=\"client\" "
           "majorVersion=\"10\" minorVersion=\"0\">\r\n        <Display lang=\"en\"><![CDATA[Windows 11 "
           "x64]]></Display>\r\n"
           "      </OperatingSystem>\r\n"
           "      <OperatingSystem osCode=\"Windows10\" osVendor=\"Microsoft\" osArch=\"x64\" osType=\"client\" "
           "majorVersion=\"10\" minorVersion=\"0\"/>\r\n    </SupportedOperatingSystems>\r\n"
           "    <Cryptography>\r\n      <Hash algorithm=\"MD5\">0cc175b9c0f1b6a831c399e269772661</Hash>\r\n"
           "      <Hash algorithm=\"SHA256\">" +
           kDigest + "</Hash>\r\n    </Cryptography>\r\n</DriverPackage>";
  }
  return xml + "\r\n</DriverPackManifest>\r\n";
}

}  // namespace quillet::test::oem
