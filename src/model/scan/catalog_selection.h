#pragma once

// The catalog selection argument: the `selections` of
// `prepare_catalog_packages`, read only, from an already parsed argument.

#include <string>
#include <vector>

#include "base/result.h"
#include "json/argument.h"
#include "json/record.h"

namespace quillet::model {

// "struct Selection with 2 elements" in a short array form's error. Strict.
struct Selection {
  std::string query_id{};
  std::string update_id{};

  friend bool operator==(const Selection&, const Selection&) = default;
  static const json::RecordTable<Selection> json_table;
};

// Reads the `selections` value: a JSON array whose elements are Selection objects
// or two-text arrays, in order; the first failure is the whole argument's. An
// element array longer than two is refused with "... expected fewer elements in
// array". An empty array reads as an empty list; the review checks the count.
Result<std::vector<Selection>> read_selections(const json::Argument& selections);

}  // namespace quillet::model
