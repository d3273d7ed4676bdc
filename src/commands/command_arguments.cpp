/*
 * Decodes a command's arguments one key at a time and turns each failure into the text that
 * answers the call. The payload is parsed once, at construction, and the accessors look their keys
 * up in that parse. Required arguments pass through required_value, which refuses a byte payload,
 * then a missing key, then a value that cannot be an argument, before the accessor checks the
 * type. The optional accessors look the key up themselves, because a missing key or a null is a
 * valid answer for them.
 */
#include "commands/command_arguments.h"

#include "json/argument_object.h"

namespace quillet::commands {

struct CommandArguments::Parsed {
  explicit Parsed(std::string_view text) : object(text) {}
  // Without keys when the payload is not a JSON object: then every key is missing.
  json::ArgumentObject object;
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

// Copies the pattern in one pass, so inserted text is not searched again and a key that itself
// reads <name> stays as it is. For command stage and key planId, kMissingKeyText ends in "command
// stage missing required key planId".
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
std::string describe(const json::ArgumentValue& value) {
  using Kind = json::ArgumentValue::Kind;
  const std::string compact = value.compact.value_or("");
  switch (value.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case Kind::negative_integer:
    case Kind::unsigned_integer: return "integer `" + compact + "`";
    case Kind::floating_point: return "floating point `" + compact + "`";
    case Kind::text: return "string " + compact;
    case Kind::sequence: return "sequence";
    case Kind::map: return "map";
  }
  // Reached only by a kind that the switch does not name.
  return "bytes";
}

// A boolean true where a string is wanted gives "invalid type: boolean `true`, expected a string".
std::string wrong_type(const json::ArgumentValue& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

// The json of a byte payload is not parsed. The accessors test bytes_ before they look a key up,
// so such a call is told about its payload and not about a missing key.
CommandArguments::CommandArguments(std::string_view command, const CommandPayload& payload)
    : command_(command),
      bytes_(payload.bytes),
      parsed_(std::make_unique<Parsed>(payload.bytes ? std::string_view() : std::string_view(payload.json))) {}

// Defined here because the unique_ptr can delete a Parsed only where that type is complete.
CommandArguments::~CommandArguments() = default;

std::string CommandArguments::invalid_text(std::string_view key, std::string_view description) const {
  return filled(kInvalidArgumentText, command_, key) + std::string(description);
}

Result<json::ArgumentValue> CommandArguments::required_value(std::string_view key) {
  if (bytes_) {
    return fail(filled(kBytesPayloadText, command_, key));
  }
  auto found = parsed_->object.find(key);
  if (!found) {
    return fail(filled(kMissingKeyText, command_, key));
  }
  // Converted only to see whether it fails; required_argument converts again for the callers that
  // need the result.
  if (auto argument = found->argument(); !argument) return fail(invalid_text(key, argument.error().text));
  return std::move(*found);
}

Result<json::Argument> CommandArguments::required_argument(std::string_view key) {
  auto value = required_value(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->argument();
}

Result<std::vector<model::Selection>> CommandArguments::selections(std::string_view key) {
  auto argument = required_argument(key);
  if (!argument) return std::unexpected(std::move(argument.error()));
  auto selections = model::read_selections(*argument);
  if (!selections) return fail(invalid_text(key, selections.error().text));
  return selections;
}

Result<bool> CommandArguments::optional_bool(std::string_view key) {
  // With a byte payload required_argument is certain to fail, so its error can be taken without a
  // check and the wording stays the same as for required keys.
  if (bytes_) return std::unexpected(std::move(required_argument(key).error()));
  const auto found = parsed_->object.find(key);
  if (!found || found->kind == json::ArgumentValue::Kind::null) return false;
  if (found->kind != json::ArgumentValue::Kind::boolean)
    return fail(invalid_text(key, wrong_type(*found, "a boolean")));
  return found->boolean;
}

Result<bool> CommandArguments::required_bool(std::string_view key) {
  auto value = required_value(key);
  if (!value) return std::unexpected(std::move(value.error()));
  // Nothing is converted or assumed: a null, the number 1 or the text "true" is refused, unlike
  // optional_bool, which reads null as false.
  if (value->kind != json::ArgumentValue::Kind::boolean)
    return fail(invalid_text(key, wrong_type(*value, "a boolean")));
  return value->boolean;
}

Result<std::string> CommandArguments::text(std::string_view key) {
  auto value = required_value(key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->kind != json::ArgumentValue::Kind::text) return fail(invalid_text(key, wrong_type(*value, "a string")));
  return std::move(value->text);
}

Result<std::vector<std::string>> CommandArguments::text_list(std::string_view key) {
  auto value = required_value(key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->kind != json::ArgumentValue::Kind::sequence) {
    return fail(invalid_text(key, wrong_type(*value, "a sequence")));
  }
  std::vector<std::string> texts;
  texts.reserve(value->elements.size());
  for (json::ArgumentValue& element : value->elements) {
    // One element of another kind refuses the whole list, and the text names the list's key, not
    // the element's position. An empty sequence passes and gives an empty list.
    if (element.kind != json::ArgumentValue::Kind::text) {
      return fail(invalid_text(key, wrong_type(element, "a string")));
    }
    texts.push_back(std::move(element.text));
  }
  return texts;
}

Result<std::optional<std::uint64_t>> CommandArguments::optional_unsigned(std::string_view key) {
  if (bytes_) return std::unexpected(std::move(required_argument(key).error()));
  const auto found = parsed_->object.find(key);
  // An empty optional inside a success means not given, which callers can tell apart from a given
  // 0.
  if (!found || found->kind == json::ArgumentValue::Kind::null) return std::optional<std::uint64_t>();
  if (found->kind == json::ArgumentValue::Kind::unsigned_integer) {
    return std::optional<std::uint64_t>(found->unsigned_number);
  }
  // A negative number has the right type but lies out of range, so it is called an invalid value.
  // A fraction or a string falls through to the invalid type text below.
  if (found->kind == json::ArgumentValue::Kind::negative_integer) {
    return fail(invalid_text(key, "invalid value: " + describe(*found) + ", expected u64"));
  }
  return fail(invalid_text(key, wrong_type(*found, "u64")));
}

}  // namespace quillet::commands
