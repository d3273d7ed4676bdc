#pragma once

// The sources that review and download one offer of their own, reached by the
// source identifier the offer carries. The engine knows no source by name here:
// the application registers each one, so a new source adds a registration and
// no branch.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/operations/plan_results.h"
#include "sources/source_host.h"

namespace quillet::sources {

// The user's answers to a reviewed download. A source reads the one it asks: its licence
// acceptance, or the plain confirmation where it shows no licence terms.
struct UserConsent {
  bool confirmed = false;
  bool licence_accepted = false;
};

// One source's two steps, as its own prepare and execute commands run them.
struct SourceDownload {
  // The review of the source's current offer `offer_id`: a plan whose `id`
  // the download takes, and whose one update holds the devices it is bound to.
  std::function<Result<model::UpdatePlan>(SourceHost& host, std::string_view offer_id)> review{};
  // The download of the review `review_id`, with the user's answers to it.
  std::function<Result<model::OperationResult>(SourceHost& host, std::string_view review_id, UserConsent consent)>
      download{};
};

// The review of several of a source's offers `ids` at once, for a source whose review takes them
// together.
using SeveralOffersReview =
    std::function<Result<model::UpdatePlan>(SourceHost& host, std::span<const std::string> ids)>;

class SourceDownloads {
 public:
  // A second registration of the same source replaces the first.
  void add(std::string_view source, SourceDownload download);
  // None when no source of that identifier is registered.
  const SourceDownload* find(std::string_view source) const;

 private:
  std::map<std::string, SourceDownload, std::less<>> sources_;
};

}  // namespace quillet::sources
