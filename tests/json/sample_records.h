#pragma once

// Small records that exercise every part of the record tables; the fuzz target
// reads them too. Every member has an initializer so that designated
// initializers may leave members out under -Wextra.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quillet::json::sample {

struct Part {
  std::string name{};
  std::uint8_t count = 0;

  friend bool operator==(const Part&, const Part&) = default;
  static const RecordTable<Part> json_table;
};

// Strict, with every presence kind and nested records.
struct Machine {
  std::string manufacturer{};
  std::optional<std::string> model{};     // optional, written as null
  std::optional<std::uint64_t> serial{};  // optional, left out when absent
  std::uint32_t build = 0;                // defaults to 22000
  Part board{};
  std::vector<std::string> ids{};
  std::vector<Part> slots{};  // defaulted, left out when empty
  bool docked = false;        // defaulted

  friend bool operator==(const Machine&, const Machine&) = default;
  static const RecordTable<Machine> json_table;
};

// Lenient: unknown keys are skipped.
struct Preferences {
  bool enabled = false;
  std::optional<std::string> label{};
  std::int32_t offset = 0;

  friend bool operator==(const Preferences&, const Preferences&) = default;
  static const RecordTable<Preferences> json_table;
};

enum class Kind { Scan, Install, Restore };
const EnumTable<Kind>& json_texts(Kind);

// Its reader also takes {"word": null}.
enum class Stage { Queued, Running };
const EnumTable<Stage>& json_texts(Stage);

struct Activity {
  Kind kind = Kind::Scan;
  std::optional<Stage> stage{};
  std::map<std::string, std::int64_t> counters{};
  std::map<std::string, Part> parts{};

  friend bool operator==(const Activity&, const Activity&) = default;
  static const RecordTable<Activity> json_table;
};

// Nests itself, for the nesting budget: `[]`, `[[]]`, `{"children":[...]}`.
struct Tree {
  std::vector<Tree> children{};

  friend bool operator==(const Tree&, const Tree&) = default;
  static const RecordTable<Tree> json_table;
};

}  // namespace quillet::json::sample
