#pragma once

// A source's kit for a PC without a network: a device request exported there is reviewed on a
// connected PC, the kit is written from that review into a folder the user chooses, and the kit is
// checked on the target against its current devices. The window's three kit commands run the one
// kit a registered source's runtime brings; each answers the page's JSON text.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sources/source_host.h"

namespace quillet::vendors {

class OfflineKitOperations {
 public:
  virtual ~OfflineKitOperations() = default;
  // Asks for the device request, then reviews it; the review is kept for one export.
  virtual Result<std::string> review_kit_request(sources::SourceHost& host) = 0;
  // Asks for the folder, then writes the kit of the review `plan_id` names into it.
  virtual Result<std::string> export_kit(sources::SourceHost& host, std::string_view plan_id) = 0;
  // Asks for the kit's manifest, then checks the kit against this PC.
  virtual Result<std::string> verify_kit(sources::SourceHost& host) = 0;
};

}  // namespace quillet::vendors
