#include "json/argument_object.h"

#include <nlohmann/json.hpp>

namespace quillet::json {

struct ArgumentObject::Tree {
  // Null when the text is not a JSON object.
  nlohmann::json object;
};

namespace {

std::optional<std::string> compact_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    // Only a text that is not valid UTF-8 makes dump() throw.
    return std::nullopt;
  }
}

ArgumentValue value_of(const nlohmann::json& value, bool with_elements) {
  using Kind = ArgumentValue::Kind;
  ArgumentValue out;
  out.compact = compact_text(value);
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = Kind::boolean;
      out.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: out.kind = Kind::negative_integer; break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = Kind::unsigned_integer;
      out.unsigned_number = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float: out.kind = Kind::floating_point; break;
    case nlohmann::json::value_t::string:
      out.kind = Kind::text;
      out.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      out.kind = Kind::sequence;
      if (with_elements) {
        out.elements.reserve(value.size());
        for (const nlohmann::json& element : value) out.elements.push_back(value_of(element, false));
      }
      break;
    case nlohmann::json::value_t::object: out.kind = Kind::map; break;
    default: out.kind = Kind::null; break;
  }
  return out;
}

}  // namespace

// nlohmann keeps object keys sorted, and a repeated key is down to its last
// value once parsed, so the dump already has the argument's form.
Result<Argument> ArgumentValue::argument() const {
  if (!compact) return fail("invalid UTF-8 in string");
  return Argument(*compact);
}

ArgumentObject::ArgumentObject(std::string_view text) : tree_(std::make_unique<Tree>()) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_object()) tree_->object = std::move(value);
}

ArgumentObject::~ArgumentObject() = default;

bool ArgumentObject::is_object() const { return tree_->object.is_object(); }

std::optional<ArgumentValue> ArgumentObject::find(std::string_view key) const {
  if (!tree_->object.is_object()) return std::nullopt;
  const auto found = tree_->object.find(key);
  if (found == tree_->object.end()) return std::nullopt;
  return value_of(*found, true);
}

}  // namespace quillet::json
