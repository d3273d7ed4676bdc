/*
 * Copies a JSON value token by token from a Reader to a Writer, which serves both to test a text
 * and to place it inside another document. from_text runs the copy once as the test and, for
 * ascending keys, keeps its output; the codec's write runs it again on the stored text, so the
 * value takes the enclosing writer's layout. copy_value chooses a copier by the next token, and
 * the object and array copiers call back into it for their contents. The first failure ends the
 * whole copy.
 */
#include "json/written_json.h"

#include <charconv>
#include <map>
#include <tuple>

namespace quillet::json {
namespace {

constexpr std::string_view kNotWrittenJson =
    "The value is not one JSON value of objects, arrays, texts, integers, booleans and nulls.";

Result<void> copy_value(Reader& reader, Writer& writer, KeyOrder order);

// Takes whole numbers from -9223372036854775808 to 18446744073709551615: a leading minus selects
// the signed parse, anything else the unsigned one. 18446744073709551616 makes from_chars report a
// range error and so ends in the refusal at the bottom, as does a number that is not integral.
Result<void> copy_integer(Reader& reader, Writer& writer) {
  auto number = reader.read_number();
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  const std::string_view text = number->text;
  const char* end = text.data() + text.size();
  if (number->integral && text.front() == '-') {
    std::int64_t value = 0;
    if (std::from_chars(text.data(), end, value).ec == std::errc{}) {
      writer.signed_integer(value);
      return {};
    }
  } else if (number->integral) {
    std::uint64_t value = 0;
    if (std::from_chars(text.data(), end, value).ec == std::errc{}) {
      writer.unsigned_integer(value);
      return {};
    }
  }
  return fail(std::string(kNotWrittenJson));
}

// Each member's value is copied into its own compact text first, so that the
// members can be put in order before they are written.
Result<void> copy_object_sorted(Reader& reader, Writer& writer) {
  // std::map compares keys as unsigned bytes, which gives the ascending byte order.
  std::map<std::string, std::string> members;
  for (;;) {
    auto key = reader.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    // A repeated key finds its earlier text here, and clearing it lets the last value win:
    // {"b":1,"a":2,"b":3} comes out as {"a":2,"b":3}.
    std::string& member = members[std::string(**key)];
    member.clear();
    Writer member_writer(member);
    if (auto copied = copy_value(reader, member_writer, KeyOrder::Ascending); !copied) {
      return copied;
    }
  }
  writer.begin_object();
  for (const auto& [key, member] : members) {
    writer.key(key);
    Reader member_reader(member);
    // The member's text was sorted at every level when it was collected, so this second copy keeps
    // its order and only gives it the outer writer's layout.
    if (auto copied = copy_value(member_reader, writer, KeyOrder::AsWritten); !copied) {
      return copied;
    }
  }
  writer.end_object();
  return {};
}

Result<void> copy_object(Reader& reader, Writer& writer, KeyOrder order) {
  if (auto opened = reader.begin_object(); !opened) {
    return opened;
  }
  // The opening brace is already consumed, so copy_object_sorted starts at the first key or at the
  // end of the object.
  if (order == KeyOrder::Ascending) {
    return copy_object_sorted(reader, writer);
  }
  writer.begin_object();
  for (;;) {
    auto key = reader.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    writer.key(**key);
    if (auto copied = copy_value(reader, writer, order); !copied) {
      return copied;
    }
  }
  writer.end_object();
  return {};
}

Result<void> copy_array(Reader& reader, Writer& writer, KeyOrder order) {
  if (auto opened = reader.begin_array(); !opened) {
    return opened;
  }
  writer.begin_array();
  for (;;) {
    auto more = reader.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      break;
    }
    if (auto copied = copy_value(reader, writer, order); !copied) {
      return copied;
    }
  }
  writer.end_array();
  return {};
}

// The reader's nesting budget bounds the recursion.
Result<void> copy_value(Reader& reader, Writer& writer, KeyOrder order) {
  switch (reader.peek()) {
    case ValueKind::Object: return copy_object(reader, writer, order);
    case ValueKind::Array: return copy_array(reader, writer, order);
    case ValueKind::Number: return copy_integer(reader, writer);
    case ValueKind::String: {
      auto text = reader.read_string_view();
      if (!text) {
        return std::unexpected(std::move(text.error()));
      }
      writer.string(*text);
      return {};
    }
    case ValueKind::Boolean: {
      auto value = reader.read_bool();
      if (!value) {
        return std::unexpected(std::move(value.error()));
      }
      writer.boolean(*value);
      return {};
    }
    case ValueKind::Null: {
      if (auto null = reader.consume_null(); !null) {
        return std::unexpected(std::move(null.error()));
      }
      writer.null();
      return {};
    }
    default: return std::unexpected(reader.type_error("a value"));
  }
}

}  // namespace

Result<WrittenJson> WrittenJson::from_text(std::string text, KeyOrder order) {
  std::string copy;
  Writer writer(copy);
  Reader reader(text);
  // finish() runs only after a complete copy and refuses text left over behind the value. The
  // reader's own error is replaced by one fixed message.
  if (!copy_value(reader, writer, order) || !reader.finish()) {
    return fail(std::string(kNotWrittenJson));
  }
  // In AsWritten order the caller's text is kept with its whitespace, and the copy is dropped.
  return WrittenJson(order == KeyOrder::AsWritten ? std::move(text) : std::move(copy));
}

Result<void> Codec<WrittenJson>::read(Reader& reader, WrittenJson&) {
  return std::unexpected(reader.type_error("a value that is only written"));
}

void Codec<WrittenJson>::write(Writer& writer, const WrittenJson& value) {
  // from_text accepted the text, so it reads and copies whole.
  Reader reader(value.text());
  // AsWritten also suits a value made with Ascending, whose stored text is already sorted.
  std::ignore = copy_value(reader, writer, KeyOrder::AsWritten);
}

}  // namespace quillet::json
