#pragma once

// The names a folder holds, to see what a write left behind in it.

#include <filesystem>
#include <set>
#include <string>

namespace quillet::test {

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename());
  }
  return names;
}

}  // namespace quillet::test
