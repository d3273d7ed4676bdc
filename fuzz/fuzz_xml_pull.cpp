// Feeds arbitrary bytes to the shared XML pull reader, under its defaults and
// under every strict option at once. Either reading ends in End or a failure
// within one event per input byte and a few more, never holds more elements
// open than its limit, and every view it hands out lies inside the document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/xml/xml_pull.h"

namespace {

namespace xml = quillet::formats::xml;

bool inside(std::string_view document, std::string_view view) {
  return view.empty() ||
         (view.data() >= document.data() && view.data() + view.size() <= document.data() + document.size());
}

void read_through(std::string_view document, const xml::Options& options) {
  xml::PullReader reader(document, options);
  // An empty-element tag gives two events for three bytes at least.
  for (std::size_t events = 0; events <= document.size() + 2; ++events) {
    auto event = reader.next();
    if (!event) return;
    if (reader.depth() > xml::kMaxOpenElements || !inside(document, event->name) || !inside(document, event->text)) {
      __builtin_trap();
    }
    for (const xml::Attribute& attribute : reader.attributes()) {
      if (!inside(document, attribute.name) || !inside(document, attribute.value)) __builtin_trap();
    }
    if (event->kind == xml::EventKind::End) return;
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  read_through(document, {});
  read_through(document, {.top_level = xml::TopLevel::reported,
                          .refuse_instructions_and_types = true,
                          .declaration_anywhere = true,
                          .delimited_names = true,
                          .mark_taken = true});
  return 0;
}
