#pragma once

// The arguments of one front-end command, decoded one key at a time in the command's own order.
// The first failure is the whole answer of the call, so every accessor answers the call's text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/argument.h"
#include "json/argument_object.h"
#include "model/scan/catalog_selection.h"

namespace quillet::commands {

// What the page sent: a JSON text (normally an object of camelCase keys), or a raw byte payload,
// which no command of this program takes.
struct CommandPayload {
  bool bytes = false;
  std::string json{};
};

class CommandArguments {
 public:
  CommandArguments(std::string_view command, const CommandPayload& payload);
  ~CommandArguments();
  CommandArguments(const CommandArguments&) = delete;
  CommandArguments& operator=(const CommandArguments&) = delete;

  // Missing or JSON null: false.
  Result<bool> optional_bool(std::string_view key);
  Result<bool> required_bool(std::string_view key);
  Result<std::string> text(std::string_view key);
  Result<std::vector<std::string>> text_list(std::string_view key);
  // Missing or JSON null: not given. Only whole numbers from 0 to 2^64 - 1 written without a
  // fraction or exponent are taken.
  Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key);

  // The catalog selections, as their own reader takes them; its refusal follows the call's prefix.
  Result<std::vector<model::Selection>> selections(std::string_view key);

  // A record read by its own reader; its refusal follows the call's prefix.
  template <class T>
  Result<T> record(std::string_view key) {
    auto argument = required_argument(key);
    if (!argument) return std::unexpected(std::move(argument.error()));
    auto value = json::read_argument<T>(*argument);
    if (!value) return fail(invalid_text(key, value.error().text));
    return value;
  }

  std::string invalid_text(std::string_view key, std::string_view description) const;

 private:
  struct Parsed;
  // The key's value once the payload is an object holding it; a value that cannot be an
  // argument is refused here, before its type is looked at.
  Result<json::ArgumentValue> required_value(std::string_view key);
  Result<json::Argument> required_argument(std::string_view key);

  std::string command_;
  bool bytes_;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace quillet::commands
