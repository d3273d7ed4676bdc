/*
 * Answers yes-or-no questions about pairs of text lists, matches IDs against wildcard patterns,
 * searches long texts and picks out devices and candidates. The list predicates go through
 * any_text, which looks at the second list only if the first gave no hit; two empty lists answer
 * false.
 */
#include "candidates/matching_predicates.h"

#include <algorithm>
#include <functional>

#include "base/ascii.h"
#include "candidates/text_rules.h"

namespace quillet::candidates {
namespace {

constexpr char kWildcard = '*';

bool any_text(ListPair texts, const std::function<bool(const std::string&)>& test) {
  return std::any_of(texts.first.begin(), texts.first.end(), test) ||
         std::any_of(texts.second.begin(), texts.second.end(), test);
}

// Adds the positions reachable by letting stars match nothing.
void close_over_empty_stars(std::string_view pattern, std::vector<char>& active) {
  // Going upwards carries a position through a run of stars in one pass, because each star marks
  // the next position before it is visited.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (active[i] && pattern[i] == kWildcard) active[i + 1] = 1;
  }
}

}  // namespace

bool any_id_equals_ignore_case(ListPair ids, std::string_view id) {
  return any_text(ids, [&](const std::string& text) { return equal_ignore_ascii_case(text, id); });
}

bool any_text_equals_ignore_case(ListPair texts, std::string_view text) {
  return any_id_equals_ignore_case(texts, text);
}

bool any_text_outside_bounds(ListPair texts) {
  return any_text(texts, [](const std::string& text) {
    return text.empty() || text.size() > kMaxPredicateTextBytes || std::any_of(text.begin(), text.end(), [](char c) {
             // Without the cast, bytes above 0x7F would be negative where char is signed.
             return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
           });
  });
}

// A backtracking matcher is exponential in the number of stars; this one keeps
// the set of pattern positions that the text read so far can reach.
bool match_hex_wildcard(std::string_view pattern, std::string_view text) {
  // One slot more than the pattern has bytes: the last slot means that the whole pattern has been
  // matched.
  std::vector<char> active(pattern.size() + 1, 0);
  std::vector<char> next(pattern.size() + 1, 0);
  active[0] = 1;
  close_over_empty_stars(pattern, active);
  for (const char c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (!active[i]) continue;
      // A star keeps its position and may take more digits, while a literal moves on by one. For
      // "*1" and the text "11", the first 1 is taken by both the star and the literal, so the
      // second can still complete the match.
      const std::size_t target = pattern[i] == kWildcard ? i : i + 1;
      const bool consumes = pattern[i] == kWildcard ? base::is_ascii_hex_digit(c) : pattern[i] == c;
      if (consumes) {
        next[target] = 1;
        any = true;
      }
    }
    if (!any) return false;
    close_over_empty_stars(pattern, next);
    active.swap(next);
  }
  return active[pattern.size()] != 0;
}

bool any_id_matches_vendor_rule(ListPair ids, std::string_view pattern) {
  return any_text(ids, [&](const std::string& id) {
    // The length test comes first and bounds the cost of matching. As the ID is upper-cased, a
    // lower-case letter in the pattern cannot match.
    return id.size() <= kMaxPredicateTextBytes && match_hex_wildcard(pattern, ascii_upper(id));
  });
}

// Knuth-Morris-Pratt: the pages searched are large and a library search may be
// quadratic on repetitive input.
bool contains_text(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // Each entry holds the length of the longest proper prefix of the needle that also ends there:
  // "ABAC" gives 0, 0, 1, 0.
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  // A mismatch shortens k instead of moving back in the text. Searching "ABABAC" for "ABAC", the
  // second B drops k from 3 to 1, matches there, and the search ends at the final C.
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

const model::Device* find_present_signed_device(std::span<const model::Device> devices, std::string_view instance_id) {
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const model::Device& device) {
    return device.present && device.is_signed == true && equal_ignore_ascii_case(device.id, instance_id);
  });
  // The pointer refers into the caller's devices and is valid only as long as they are.
  return found == devices.end() ? nullptr : &*found;
}

model::DriverState device_driver_state(const model::Device& device) {
  return model::DriverState{device.id, device.inf, device.driver_version, device.provider, device.problem_code};
}

std::vector<std::string> reviewable_candidate_keys(std::span<const ResolutionCandidate> candidates) {
  std::vector<std::string> keys;
  for (const ResolutionCandidate& candidate : candidates) {
    if (candidate.status == kReviewableStatus) keys.push_back(ascii_lower(candidate.update_id));
  }
  return keys;
}

}  // namespace quillet::candidates
