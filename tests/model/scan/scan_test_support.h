#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/record.h"

namespace quillet::model::test {

// A committed golden input, byte for byte.
inline std::string golden(std::string_view name) {
  const std::filesystem::path path = std::filesystem::path(QUILLET_SCAN_GOLDEN_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hand-written compact document reads and is written back byte for byte.
template <class T>
void expect_round_trip(std::string_view document) {
  auto value = json::read<T>(document);
  ASSERT_TRUE(value) << document << ": " << value.error().text;
  EXPECT_EQ(json::write(*value), document);
}

// The document is refused, and the error holds `fragment`.
template <class T>
void expect_refused(std::string_view document, std::string_view fragment = "") {
  auto value = json::read<T>(document);
  ASSERT_FALSE(value) << document;
  EXPECT_NE(value.error().text.find(fragment), std::string::npos) << document << ": " << value.error().text;
}

}  // namespace quillet::model::test
