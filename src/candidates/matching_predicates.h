#pragma once

// The small questions that the source readers and evaluators ask of identifier
// lists, answered the same way for every caller. None keeps state or fails; each
// stops at the first text that answers it.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "candidates/resolution_candidate.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/inventory.h"

namespace quillet::candidates {

// Longest identifier or text that the bounded predicates look at.
inline constexpr std::size_t kMaxPredicateTextBytes = 512;

inline constexpr std::string_view kReviewableStatus = "reviewable";

// Two lists looked through in order; an absent list is an empty span.
struct ListPair {
  std::span<const std::string> first{};
  std::span<const std::string> second{};
};

bool any_id_equals_ignore_case(ListPair ids, std::string_view id);
bool any_text_equals_ignore_case(ListPair texts, std::string_view text);

// Some text is empty, longer than 512 bytes, or holds a byte outside 0x20-0x7E.
bool any_text_outside_bounds(ListPair texts);

// Each "*" of the pattern stands for zero or more hexadecimal digits of the
// text; every other pattern byte must equal the text's byte. Runs in time
// proportional to the product of the two lengths whatever the number of stars.
bool match_hex_wildcard(std::string_view pattern, std::string_view text);

// Some ID of at most 512 bytes, upper-cased, matches the (unfolded) pattern.
bool any_id_matches_vendor_rule(ListPair ids, std::string_view pattern);

// The address built by `support_page_url` from some name equals `address` byte for byte.
template <class UrlBuilder>
bool any_component_name_matches(ListPair names, std::string_view address, const UrlBuilder& support_page_url) {
  for (const auto list : {names.first, names.second}) {
    for (const std::string& name : list) {
      if (support_page_url(name) == address) return true;
    }
  }
  return false;
}

// An empty needle is in every text.
bool contains_text(std::string_view text, std::string_view needle);

// The first present device with `signed` true whose `id` equals the instance ID ignoring ASCII case.
const model::Device* find_present_signed_device(std::span<const model::Device> devices, std::string_view instance_id);

model::DriverState device_driver_state(const model::Device& device);

// The lower-cased update identifier of every candidate whose status is exactly "reviewable".
std::vector<std::string> reviewable_candidate_keys(std::span<const ResolutionCandidate> candidates);

// One empty list per reviewable key, ordered by key.
template <class Element>
std::map<std::string, std::vector<Element>> reviewable_candidate_index(
    std::span<const ResolutionCandidate> candidates) {
  std::map<std::string, std::vector<Element>> index;
  for (std::string& key : reviewable_candidate_keys(candidates)) index.try_emplace(std::move(key));
  return index;
}

}  // namespace quillet::candidates
