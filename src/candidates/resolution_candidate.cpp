/*
 * Binds each member of the candidate record to its JSON name, so renaming a member leaves the JSON
 * alone, while changing a string here changes the format that its readers see.
 */
#include "candidates/resolution_candidate.h"
#include "json/record.h"

namespace quillet::candidates {

const json::RecordTable<ResolutionCandidate> ResolutionCandidate::json_table{
    "ResolutionCandidate",
    json::Strict,
    json::field("queryId", &ResolutionCandidate::query_id),
    json::field("updateId", &ResolutionCandidate::update_id),
    json::field("title", &ResolutionCandidate::title),
    json::field("status", &ResolutionCandidate::status),
    json::field("packageSha256", &ResolutionCandidate::package_sha256),
    json::field("devices", &ResolutionCandidate::devices),
    json::field("message", &ResolutionCandidate::message)};

}  // namespace quillet::candidates
