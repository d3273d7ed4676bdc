#pragma once

// The one place the catalog page parsers reach PCRE2. Catalog lines can be
// 64 KiB long and are written by a remote site, so a pattern is matched with
// fixed match and depth limits instead of a backtracking engine that recurses
// on the stack; every pattern is compiled for UTF-8 with Unicode properties.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::catalog_readers {

// Steps the matcher may take for one subject before it gives up.
inline constexpr std::uint32_t kPatternMatchLimit = 1'000'000;
// Backtracking depth, in kibibytes of the matcher's heap frames, for one subject.
inline constexpr std::uint32_t kPatternDepthLimit = 1'024;

class Pattern {
 public:
  // The captured groups of one match, in group order; a group that took no
  // part in the match is nothing. The views point into the subject.
  using Groups = std::vector<std::optional<std::string_view>>;

  static Result<Pattern> compile(std::string_view expression);

  // The groups of a match of the whole expression as written (anchors are the
  // expression's own), or nothing when the subject does not match, is not valid
  // UTF-8 or needs more work than the limits allow.
  std::optional<Groups> match(std::string_view subject) const;

  // The groups of every match, left to right and without overlap, or nothing
  // when the subject is not valid UTF-8 or needs more work than the limits allow.
  std::optional<std::vector<Groups>> match_all(std::string_view subject) const;

  // The subject with every match replaced, "${1}" in `replacement` standing for
  // group 1 (empty when it took no part), or nothing as for match_all.
  std::optional<std::string> replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Compiled;
  explicit Pattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quillet::catalog_readers
