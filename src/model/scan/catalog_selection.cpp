#include "model/scan/catalog_selection.h"

#include <nlohmann/json.hpp>

#include "json/value_tree.h"

namespace quillet::model {

const json::RecordTable<Selection> Selection::json_table{"Selection", json::Strict,
                                                         json::field("queryId", &Selection::query_id),
                                                         json::field("updateId", &Selection::update_id)};

namespace {

constexpr std::size_t kSelectionFields = 2;

}  // namespace

Result<std::vector<Selection>> read_selections(const nlohmann::json& selections) {
  if (!selections.is_array()) {
    // The list reader words the wrong-type error.
    return json::read_argument<std::vector<Selection>>(selections);
  }
  std::vector<Selection> out;
  out.reserve(selections.size());
  for (const nlohmann::json& element : selections) {
    if (element.is_array() && element.size() > kSelectionFields) {
      return fail("invalid length " + std::to_string(element.size()) + ", expected fewer elements in array");
    }
    auto selection = json::read_argument<Selection>(element);
    if (!selection) {
      return std::unexpected(std::move(selection.error()));
    }
    out.push_back(std::move(*selection));
  }
  return out;
}

}  // namespace quillet::model
