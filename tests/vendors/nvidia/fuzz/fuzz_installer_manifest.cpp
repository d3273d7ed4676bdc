// Feeds arbitrary bytes to the installer manifest reader as one of the three
// manifests of a package whose other two are sound; the first byte picks which.
// Any input must end in an error text or in documents whose bounds hold.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/digest.h"
#include "formats/sevenzip/header_cursor.h"
#include "vendors/nvidia/nvidia_installer_manifest.h"

namespace {

using namespace quillet;

// The three sound texts form one package: kSetup lists the sub-package Display.Driver, kDisplay
// carries that name, and kUsbc requires it. Renaming it in one text alone would break the
// references between them.
constexpr std::string_view kSetup =
    "<setup><install><search dir=\".\"><select name=\"**\\*\"/></search>"
    "<sub-package name=\"Display.Driver\"/></install></setup>";
constexpr std::string_view kDisplay =
    "<nvi name=\"Display.Driver\"><copyFile source=\"PPC\\nvppc.inf\" "
    "target=\"Display.Driver\\nvppc.inf\"/></nvi>";
// The version attribute is a reference, ${{version}}, to the string of that name in the same
// document, so a reader has to look it up to arrive at 616.92.0.0.
constexpr std::string_view kUsbc =
    "<nvi name=\"USBC\" version=\"${{version}}\"><strings><string name=\"version\" value=\"616.92.0.0\"/></strings>"
    "<manifest><file name=\"USBC.nvi\"/><file name=\"nvppc.inf\"/><file name=\"nvppc.cat\"/>"
    "<file name=\"UcmCxUcsiNvppc.sys\"/><file name=\"USBCExt.dll\"/></manifest>"
    "<dependencies><package type=\"requires\" package=\"Display.Driver\"/></dependencies>"
    "<extensions><extension file=\"USBCExt.dll\"/></extensions><constraints/>"
    "<phases><device phase=\"installUSBCDriver\"><inf name=\"nvppc.inf\"/></device></phases></nvi>";

// A clock that stands still, so no input runs into the deadline.
class StillClock final : public base::MonotonicClock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(0); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::array<std::string, 3> texts{std::string(kSetup), std::string(kDisplay), std::string(kUsbc)};
  // A first byte of 4 gives 4 % 3 = 1 and so replaces the display manifest. An input of one byte
  // leaves the chosen manifest empty.
  texts[data[0] % 3] = std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::array<std::string_view, 3> paths{"setup.cfg", "Display.Driver/DisplayDriver.nvi", "PPC/USBC.nvi"};
  formats::sevenzip::MemberList members;
  formats::sevenzip::ArchiveDirectory layout;
  // Sizes and digests are taken after the replacement, so the member list and the directory both
  // describe the arbitrary bytes. Taken earlier, they would disagree with the chosen text. Entry i
  // of the directory, its stream and member i belong together.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint32_t crc = formats::sevenzip::digest_crc32(texts[i]);
    members.push_back(
        {.path = std::string(paths[i]), .bytes = texts[i], .sha256 = base::sha256_hex(texts[i]), .crc32 = crc});
    layout.summary.entries.push_back({.path = std::string(paths[i]), .bytes = texts[i].size(), .directory = false});
    layout.entry_streams.push_back({.folder = 0, .crc = crc, .entry = i, .offset = 0, .size = texts[i].size()});
  }
  // Nothing sets this flag, so no run ends through cancellation.
  const std::atomic<bool> cancel{false};
  StillClock clock;
  auto documents = vendors::nvidia::read_installer_manifests(members, layout, cancel, clock);
  // An accepted package must have at least one node in each document. A refusal must explain
  // itself, so an empty error text counts as a failure too.
  if (documents) {
    for (const auto& document : documents->documents) {
      if (document.nodes.empty() || document.nodes.size() > vendors::nvidia::kMaxManifestNodes) std::abort();
      for (const auto& node : document.nodes) {
        if (node.text.size() > vendors::nvidia::kMaxManifestNodeTextBytes) std::abort();
      }
    }
  } else if (documents.error().text.empty()) {
    std::abort();
  }
  return 0;
}
