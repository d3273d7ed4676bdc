/*
 * Keeps each source's review and download steps in a map by identifier.
 */
#include "sources/source_downloads.h"

#include <utility>

namespace quillet::sources {

void SourceDownloads::add(std::string_view source, SourceDownload download) {
  sources_.insert_or_assign(std::string(source), std::move(download));
}

// The pointer stays valid while other sources are added.
const SourceDownload* SourceDownloads::find(std::string_view source) const {
  const auto found = sources_.find(source);
  return found == sources_.end() ? nullptr : &found->second;
}

}  // namespace quillet::sources
