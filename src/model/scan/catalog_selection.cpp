#include "model/scan/catalog_selection.h"

namespace quillet::model {

const json::RecordTable<Selection> Selection::json_table{"Selection", json::Strict,
                                                         json::field("queryId", &Selection::query_id),
                                                         json::field("updateId", &Selection::update_id)};

namespace {

constexpr std::size_t kSelectionFields = 2;

// The number of elements in the array that comes next, read on a copy so that
// `reader` stays before it.
Result<std::size_t> array_length(const json::Reader& reader) {
  json::Reader ahead = reader;
  if (auto opened = ahead.begin_array(); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  std::size_t length = 0;
  for (;;) {
    auto more = ahead.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return length;
    }
    ++length;
    if (auto skipped = ahead.skip_value(); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
  }
}

Result<std::vector<Selection>> read_selection_list(const json::Argument& selections) {
  json::Reader reader(selections.text(), json::Positions::Omitted);
  if (reader.peek() != json::ValueKind::Array) {
    // The list reader words the wrong-type error.
    return json::read_argument<std::vector<Selection>>(selections);
  }
  if (auto opened = reader.begin_array(); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  std::vector<Selection> out;
  for (;;) {
    auto more = reader.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return out;
    }
    if (reader.peek() == json::ValueKind::Array) {
      auto length = array_length(reader);
      if (!length) {
        return std::unexpected(std::move(length.error()));
      }
      if (*length > kSelectionFields) {
        return fail("invalid length " + std::to_string(*length) + ", expected fewer elements in array");
      }
    }
    if (auto selection = json::read_value(reader, out.emplace_back()); !selection) {
      return std::unexpected(std::move(selection.error()));
    }
  }
}

}  // namespace

// The reader's own description is the refusal: the command layer puts the call's prefix before it.
Result<std::vector<Selection>> read_selections(const json::Argument& selections) {
  return read_selection_list(selections);
}

}  // namespace quillet::model
