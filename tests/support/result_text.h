#pragma once

#include <string>

#include "base/result.h"

namespace quillet::test {

// A failure's sentence, or an empty text for a success, so tables of cases compare texts alone.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error().text;
}

}  // namespace quillet::test
