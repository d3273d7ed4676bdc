#pragma once

// The page's tables of the driver sources, as the JavaScript module the front-end imports: the
// build writes it from the registrations (tools/source_tables) before the front-end is bundled,
// so that the page and the back end cannot disagree on a command name or a source, and a new
// source needs nothing written by hand.

#include <span>
#include <string>

#include "base/result.h"
#include "vendors/common/source_registration.h"

namespace quillet::app {

// The module's text. A registration whose texts the module cannot hold as they are (a text that
// is not plain printable ASCII without quotes or backslashes, a group's or a command's word that
// is not a plain identifier, a LAN installation prefix that is not one of its update-key prefixes)
// fails as invalid, naming the source.
Result<std::string> frontend_source_tables(std::span<const vendors::SourceRegistration> registrations);

}  // namespace quillet::app
