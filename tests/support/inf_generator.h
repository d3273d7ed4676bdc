#pragma once

// Large driver INFs shaped like the ones vendors ship: a [Strings] table,
// decorated Models sections for two architectures, several hardware IDs per
// model, install and .interfaces sections, comments, and lines padded with
// registry entries until the file reaches the size asked for. Written as
// UTF-16LE with its mark, or UTF-8, with CR LF and LF line ends mixed.

#include <cstddef>
#include <cstdio>
#include <string>

namespace quillet::test {

struct GeneratedInfOptions {
  int models = 5'000;
  // The file grows with registry lines until it is at least this long (0: no padding).
  std::size_t minimum_bytes = 0;
  bool utf16 = true;
  // The vendor IDs of the first `covered_models` models are those of generated_device_id().
  int covered_models = 300;
};

inline std::string generated_hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// The primary hardware ID of model `index`.
inline std::string generated_model_id(int index) {
  return "PCI\\VEN_8086&DEV_" + generated_hex4(0x1000 + static_cast<unsigned>(index)) + "&SUBSYS_" +
         generated_hex4(static_cast<unsigned>(index) * 7) + "8086";
}

// Written through a pointer into the finished size: the generated files run to megabytes, and a
// sanitized build pays for every append.
inline std::string utf16le_with_mark(const std::string& ascii) {
  std::string out(2 + ascii.size() * 2, '\0');
  char* unit = out.data();
  *unit++ = '\xFF';
  *unit++ = '\xFE';
  for (const char c : ascii) {
    *unit = c;
    unit += 2;
  }
  return out;
}

inline std::string generate_inf(const GeneratedInfOptions& options) {
  std::string text;
  int line = 0;
  // Every third line ends in LF alone, the rest in CR LF, as edited files end up.
  const auto add = [&](const std::string& content) {
    text += content;
    text += ++line % 3 == 0 ? "\n" : "\r\n";
  };
  add(";");
  add("; Generated network adapter driver package");
  add("; Copyright (c) Contoso Ltd. All rights reserved.");
  add(";");
  add("[Version]");
  add("Signature   = \"$WINDOWS NT$\"");
  add("Class       = Net");
  add("ClassGUID   = {4d36e972-e325-11ce-bfc1-08002be10318}");
  add("Provider    = %Contoso%");
  add("CatalogFile = contoso_net.cat");
  add("DriverVer   = 07/04/2023,2.4.118.0");
  add("PnpLockdown = 1");
  add("");
  add("[Manufacturer]");
  add("%Contoso% = Contoso, NTamd64.10.0...16299, NTamd64.10.0...22000, NTarm64.10.0...22000");
  for (const char* decoration : {"NTamd64.10.0...16299", "NTamd64.10.0...22000", "NTarm64.10.0...22000"}) {
    add("");
    add(std::string("[Contoso.") + decoration + "]");
    for (int i = 0; i < options.models; ++i) {
      const std::string id = generated_model_id(i);
      add("%Adapter" + std::to_string(i % 50) + ".DeviceDesc% = Install_" + std::to_string(i % 20) + ", " + id + ", " +
          id.substr(0, 21) + "&REV_01, " + id.substr(0, 21) + " ; model " + std::to_string(i));
    }
  }
  for (int i = 0; i < 20; ++i) {
    add("");
    add("[Install_" + std::to_string(i) + ".NT]");
    add("Characteristics = 0x84");
    add("BusType         = 5");
    add("AddReg          = Params_" + std::to_string(i) + ".reg");
    add("CopyFiles       = Driver.CopyFiles");
    add("");
    add("[Install_" + std::to_string(i) + ".NT.Interfaces] |");
  }
  add("");
  add("[Params.reg]");
  std::size_t padding = 0;
  while (text.size() * (options.utf16 ? 2 : 1) < options.minimum_bytes) {
    add("HKR, Ndi\\Params\\Setting" + std::to_string(padding) + ", ParamDesc, 0, \"%Setting" +
        std::to_string(padding % 100) + "%\" ; default " + std::to_string(padding));
    ++padding;
  }
  add("");
  add("[Strings]");
  add("Contoso = \"Contoso Ltd.\"");
  for (int i = 0; i < 50; ++i)
    add("Adapter" + std::to_string(i) + ".DeviceDesc = \"Contoso Ethernet Adapter " + std::to_string(i) + "\"");
  for (int i = 0; i < 100; ++i) add("Setting" + std::to_string(i) + " = \"Setting number " + std::to_string(i) + "\"");
  return options.utf16 ? utf16le_with_mark(text) : text;
}

}  // namespace quillet::test
