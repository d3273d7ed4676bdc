#pragma once

// The reviewed download pair that a source offers the page: the review of its offer and the
// download of that review. The composition root maps each pair's command names to the source
// that answers them; this layer reaches the source only through its registered download.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sources/source_downloads.h"

namespace quillet::commands {

struct CommandRequest;

// The review of the offer `id` by the registered source `source`: the engine first, then the
// argument, so that a missing argument reads the same whichever source the window asked; a source
// that is not registered answers that the command is not built.
Result<std::string> prepare_source_download(CommandRequest& request, std::string_view source);

// The download of the review `planId` by `source`, with the user's consent under `consent_key`: a
// licence accepted, or a plain confirmation where the source has no licence to accept.
Result<std::string> execute_source_download(CommandRequest& request, std::string_view source,
                                            std::string_view consent_key);

// The review of several offers `ids` at once by `review`; none answers that the command is not
// built.
Result<std::string> prepare_offers_download(CommandRequest& request, const sources::SeveralOffersReview& review);

}  // namespace quillet::commands
