#include "support/value_tree.h"

namespace quillet::json {

// nlohmann keeps object keys sorted, and a repeated key is down to its last
// value once parsed, so the dump already has the argument's form.
Result<Argument> argument_of(const nlohmann::json& value) {
  try {
    return Argument(value.dump());
  } catch (const nlohmann::json::exception&) {
    // Only a text that is not valid UTF-8 makes dump() throw.
    return fail("invalid UTF-8 in string");
  }
}

Result<std::string> write_value_tree(const nlohmann::json& tree) {
  try {
    return tree.dump();
  } catch (const nlohmann::json::exception&) {
    // Only a text that is not valid UTF-8 makes dump() throw.
    return fail(std::string(kInvalidUtf8Text));
  }
}

}  // namespace quillet::json

namespace quillet::json::detail {

nlohmann::json parse_written(std::string_view text) {
  // Our writers produce valid JSON only; turning exceptions off still keeps any
  // throw from leaving this module.
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace quillet::json::detail
