/*
 * Wraps PCRE2 so that a compiled expression can be copied and shared cheaply while its native
 * objects are freed exactly once. Compiling stores the code and a match context holding the work
 * limits in one shared block, and matching and replacing read that block without changing it.
 * Results come back as views cut out of the caller's subject, so the subject must outlive them.
 * Running out of memory or limits and bad UTF-8 give the caller nothing rather than a partial
 * answer.
 */
#include "catalog_readers/pattern.h"

// Must be defined before pcre2.h is included: it selects the 8-bit functions that the unsuffixed
// pcre2_ names stand for.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

namespace quillet::catalog_readers {

// Held through a shared pointer to const, so copies of a Pattern share one block and the last copy
// frees both objects.
struct Pattern::Compiled {
  struct CodeDeleter {
    void operator()(pcre2_code* code) const { ::pcre2_code_free(code); }
  };
  struct ContextDeleter {
    void operator()(pcre2_match_context* context) const { ::pcre2_match_context_free(context); }
  };
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::unique_ptr<pcre2_match_context, ContextDeleter> context;
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { ::pcre2_match_data_free(data); }
};

}  // namespace

// PCRE2 takes the length explicitly, so the expression need not end in a zero byte. If the code or
// the context cannot be made, whatever was already created is freed with the shared block.
Result<Pattern> Pattern::compile(std::string_view expression) {
  auto compiled = std::make_shared<Compiled>();
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  compiled->code.reset(::pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                                       PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr));
  if (!compiled->code) {
    std::string text = "The pattern does not compile at offset " + std::to_string(error_offset) + ".";
    return fail(ErrorKind::unavailable, text);
  }
  compiled->context.reset(::pcre2_match_context_create(nullptr));
  if (!compiled->context) return fail(ErrorKind::unavailable, "The pattern's match limits cannot be set.");
  ::pcre2_set_match_limit(compiled->context.get(), kPatternMatchLimit);
  ::pcre2_set_depth_limit(compiled->context.get(), kPatternDepthLimit);
  return Pattern(std::move(compiled));
}

std::optional<Pattern::Groups> Pattern::match(std::string_view subject) const {
  // Match data are per call, so one compiled pattern serves any number of threads.
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      ::pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
  if (!data) return std::nullopt;
  const int found = ::pcre2_match(compiled_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                  0, 0, data.get(), compiled_->context.get());
  // No match, invalid UTF-8 and an exceeded limit are negative results, and the caller cannot tell
  // them apart here.
  if (found <= 0) return std::nullopt;
  std::uint32_t group_count = 0;
  ::pcre2_pattern_info(compiled_->code.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
  const PCRE2_SIZE* offsets = ::pcre2_get_ovector_pointer(data.get());
  Groups groups(group_count);
  for (std::uint32_t group = 1; group <= group_count; ++group) {
    // The offsets come in pairs: pair 0 is the whole match and pair n is group n, so group 1 is
    // read from offsets 2 and 3 and stored at index 0. The whole match itself is not returned.
    const PCRE2_SIZE begin = offsets[2 * group];
    if (begin == PCRE2_UNSET) continue;
    groups[group - 1] = subject.substr(begin, offsets[2 * group + 1] - begin);
  }
  return groups;
}

std::optional<std::vector<Pattern::Groups>> Pattern::match_all(std::string_view subject) const {
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      ::pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
  if (!data) return std::nullopt;
  std::uint32_t group_count = 0;
  ::pcre2_pattern_info(compiled_->code.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
  std::vector<Groups> matches;
  PCRE2_SIZE start = 0;
  std::uint32_t options = 0;
  while (start <= subject.size()) {
    const int found = ::pcre2_match(compiled_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                    start, options, data.get(), compiled_->context.get());
    if (found == PCRE2_ERROR_NOMATCH) break;
    // A limit hit halfway discards the matches already collected, so a caller cannot take a
    // cut-off list for a complete one.
    if (found <= 0) return std::nullopt;
    // The subject was checked at the first call; later calls start on a character boundary.
    options = PCRE2_NO_UTF_CHECK;
    const PCRE2_SIZE* offsets = ::pcre2_get_ovector_pointer(data.get());
    Groups groups(group_count);
    for (std::uint32_t group = 1; group <= group_count; ++group) {
      const PCRE2_SIZE begin = offsets[2 * group];
      if (begin == PCRE2_UNSET) continue;
      groups[group - 1] = subject.substr(begin, offsets[2 * group + 1] - begin);
    }
    matches.push_back(std::move(groups));
    // The next search starts where this match ended. With the expression a* on "ba", the matches
    // are empty at 0, "a" from 1 to 2 and empty at 2; start then becomes 3, past the size of 2,
    // and the loop ends.
    start = offsets[1];
    // An empty match moves on by one whole character, or the search would stand still.
    if (offsets[0] == offsets[1]) {
      ++start;
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
    }
  }
  return matches;
}

std::optional<std::string> Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
  constexpr std::uint32_t kOptions =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  // The guess has room for the subject, one replacement and the closing zero. Replacing each "a"
  // of "aaa" by "xyz" gets 7 bytes but needs 10, so the first call reports 10 and the second
  // succeeds with a length of 9.
  std::string out(subject.size() + replacement.size() + 1, '\0');
  // The first call tells the size needed when the guess was short; the second then fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int replaced = ::pcre2_substitute(compiled_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                            subject.size(), 0, kOptions, nullptr, compiled_->context.get(),
                                            reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    // On success the length leaves out the closing zero, so resizing cuts off both that byte and
    // the unused room.
    if (replaced >= 0) {
      out.resize(length);
      return out;
    }
    if (replaced != PCRE2_ERROR_NOMEMORY) return std::nullopt;
    out.assign(length, '\0');
  }
  return std::nullopt;
}

}  // namespace quillet::catalog_readers
