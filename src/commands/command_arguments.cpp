#include "commands/command_arguments.h"

#include "json/value_tree.h"

namespace quillet::app {

struct CommandArguments::Parsed {
  // Null when the payload is not a JSON object: then every key is missing.
  nlohmann::json object;
};

namespace {

// The texts of the call's own refusals, with the command's name and the argument's key put in.
constexpr std::string_view kInvalidArgumentText = "invalid args `<key>` for command `<name>`: ";
constexpr std::string_view kMissingKeyText =
    "invalid args `<key>` for command `<name>`: command <name> missing required key <key>";
constexpr std::string_view kBytesPayloadText =
    "invalid args `<key>` for command `<name>`: command <name> expected a value for key <key> but the IPC call "
    "used a bytes payload";

constexpr std::string_view kCommandPlaceholder = "<name>";
constexpr std::string_view kKeyPlaceholder = "<key>";

std::string filled(std::string_view pattern, std::string_view command, std::string_view key) {
  std::string text;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at).starts_with(kCommandPlaceholder)) {
      text += command;
      at += kCommandPlaceholder.size();
    } else if (pattern.substr(at).starts_with(kKeyPlaceholder)) {
      text += key;
      at += kKeyPlaceholder.size();
    } else {
      text += pattern[at++];
    }
  }
  return text;
}

// How a refused value is named, in the words the page's developers know from the reader's
// other descriptions.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

CommandArguments::CommandArguments(std::string_view command, const CommandPayload& payload)
    : command_(command), bytes_(payload.bytes), parsed_(std::make_unique<Parsed>()) {
  if (bytes_) return;
  nlohmann::json value = nlohmann::json::parse(payload.json, nullptr, false);
  if (value.is_object()) parsed_->object = std::move(value);
}

CommandArguments::~CommandArguments() = default;

std::string CommandArguments::invalid_text(std::string_view key, std::string_view description) const {
  return filled(kInvalidArgumentText, command_, key) + std::string(description);
}

Result<json::Argument> CommandArguments::required_argument(std::string_view key) {
  if (bytes_) {
    return fail(filled(kBytesPayloadText, command_, key));
  }
  const auto found = parsed_->object.is_object() ? parsed_->object.find(key) : parsed_->object.end();
  if (!parsed_->object.is_object() || found == parsed_->object.end()) {
    return fail(filled(kMissingKeyText, command_, key));
  }
  auto argument = json::argument_of(*found);
  if (!argument) return fail(invalid_text(key, argument.error().text));
  return argument;
}

Result<std::vector<model::Selection>> CommandArguments::selections(std::string_view key) {
  auto argument = required_argument(key);
  if (!argument) return std::unexpected(std::move(argument.error()));
  auto selections = model::read_selections(*argument);
  if (!selections) return fail(invalid_text(key, selections.error().text));
  return selections;
}

Result<bool> CommandArguments::optional_bool(std::string_view key) {
  if (bytes_) return std::unexpected(std::move(required_argument(key).error()));
  if (!parsed_->object.is_object()) return false;
  const auto found = parsed_->object.find(key);
  if (found == parsed_->object.end() || found->is_null()) return false;
  if (!found->is_boolean()) return fail(invalid_text(key, wrong_type(*found, "a boolean")));
  return found->get<bool>();
}

Result<bool> CommandArguments::required_bool(std::string_view key) {
  if (auto present = required_argument(key); !present) return std::unexpected(std::move(present.error()));
  const nlohmann::json& value = parsed_->object.at(std::string(key));
  if (!value.is_boolean()) return fail(invalid_text(key, wrong_type(value, "a boolean")));
  return value.get<bool>();
}

Result<std::string> CommandArguments::text(std::string_view key) {
  if (auto present = required_argument(key); !present) return std::unexpected(std::move(present.error()));
  const nlohmann::json& value = parsed_->object.at(std::string(key));
  if (!value.is_string()) return fail(invalid_text(key, wrong_type(value, "a string")));
  return value.get<std::string>();
}

Result<std::vector<std::string>> CommandArguments::text_list(std::string_view key) {
  if (auto present = required_argument(key); !present) return std::unexpected(std::move(present.error()));
  const nlohmann::json& value = parsed_->object.at(std::string(key));
  if (!value.is_array()) return fail(invalid_text(key, wrong_type(value, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const nlohmann::json& element : value) {
    if (!element.is_string()) return fail(invalid_text(key, wrong_type(element, "a string")));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<std::optional<std::uint64_t>> CommandArguments::optional_unsigned(std::string_view key) {
  if (bytes_) return std::unexpected(std::move(required_argument(key).error()));
  if (!parsed_->object.is_object()) return std::optional<std::uint64_t>();
  const auto found = parsed_->object.find(key);
  if (found == parsed_->object.end() || found->is_null()) return std::optional<std::uint64_t>();
  if (found->is_number_unsigned()) return std::optional<std::uint64_t>(found->get<std::uint64_t>());
  if (found->is_number_integer()) {
    return fail(invalid_text(key, "invalid value: " + describe(*found) + ", expected u64"));
  }
  return fail(invalid_text(key, wrong_type(*found, "u64")));
}

}  // namespace quillet::app
