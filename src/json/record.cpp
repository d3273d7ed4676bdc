/*
 * Fills records and enumeration values from a pull reader and writes them back, working on
 * type-erased tables so that one set of loops serves every record type. A record is read as an
 * object matched key by key or as an array matched by position, and each field then converts its
 * own member. The first failure is returned at once, so the record may be left partly filled.
 * Whole documents are written into a buffer lent per thread, then copied out.
 */
#include "json/record.h"

#include <algorithm>
#include <bitset>

namespace quillet::json::detail {

RecordTableBase::RecordTableBase(std::string_view name, UnknownKeys unknown_keys)
    : struct_name_("struct " + std::string(name)), unknown_keys_(unknown_keys) {}

// Takes ownership. The order of calls fixes each field's index, which is also its position in the
// array form and its place in written output.
void RecordTableBase::add(std::unique_ptr<const FieldBase> field) { fields_.push_back(std::move(field)); }

Result<void> RecordTableBase::read(Reader& reader, void* record) const {
  switch (reader.peek()) {
    case ValueKind::Object: return read_object(reader, record);
    case ValueKind::Array: return read_array(reader, record);
    default: return std::unexpected(reader.type_error(struct_name_));
  }
}

// Writers put keys in declaration order, so the key after the last one matched
// is tried first.
std::size_t RecordTableBase::find(std::string_view key, std::size_t hint) const {
  // The hint is one past the last match, so it equals fields_.size() once the final field has
  // matched; the bound is tested before indexing.
  if (hint < fields_.size() && fields_[hint]->key() == key) {
    return hint;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->key() == key) {
      return i;
    }
  }
  return fields_.size();
}

Result<void> RecordTableBase::read_object(Reader& reader, void* record) const {
  if (auto opened = reader.begin_object(); !opened) {
    return opened;
  }
  // One bit per field index. RecordTable refuses at compile time more than kMaxRecordFields
  // fields, which keeps each index in range.
  std::bitset<kMaxRecordFields> seen;
  std::size_t hint = 0;
  for (;;) {
    auto key = reader.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    const std::size_t index = find(**key, hint);
    if (index == fields_.size()) {
      if (unknown_keys_ == Strict) {
        return std::unexpected(reader.error("unknown field `" + std::string(**key) + "`"));
      }
      if (auto skipped = reader.skip_value(); !skipped) {
        return skipped;
      }
      // The hint stays as it was, so an unlisted key between two listed ones doesn't cost the next
      // key its quick match.
      continue;
    }
    // Refused even when the first value was null: a key's value is given once.
    if (seen[index]) {
      return std::unexpected(reader.error("duplicate field `" + std::string(**key) + "`"));
    }
    seen.set(index);
    hint = index + 1;
    if (auto value = fields_[index]->read(reader, record); !value) {
      return value;
    }
  }
  // Runs once the closing brace is consumed. Going in declaration order, it reports the first
  // required field that is missing.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen[i]) {
      continue;
    }
    if (fields_[i]->presence() == Presence::Required) {
      return std::unexpected(reader.error("missing field `" + std::string(fields_[i]->key()) + "`"));
    }
    // Overwrites the member, so a value the record held before the read doesn't survive a missing
    // key.
    fields_[i]->set_missing(record);
  }
  return {};
}

std::string RecordTableBase::length_error_tail() const {
  return ", expected " + struct_name_ + " with " + std::to_string(fields_.size()) + " elements";
}

// The values in declaration order. Only fields with a default may be cut off at
// the end: an absent optional value still needs its null here.
Result<void> RecordTableBase::read_array(Reader& reader, void* record) const {
  if (auto opened = reader.begin_array(); !opened) {
    return opened;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto more = reader.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      // The closing bracket is already consumed here. With three fields and `[1]`, i is 1: fields
      // 1 and 2 must both have defaults, or the error says "invalid length 1".
      for (std::size_t rest = i; rest < fields_.size(); ++rest) {
        if (fields_[rest]->presence() != Presence::Defaulted) {
          return std::unexpected(reader.error("invalid length " + std::to_string(i) + length_error_tail()));
        }
        fields_[rest]->set_missing(record);
      }
      return {};
    }
    if (auto value = fields_[i]->read(reader, record); !value) {
      return value;
    }
  }
  // Needed even when every field is filled, since this call consumes the closing bracket.
  auto more = reader.next_element();
  if (!more) {
    return std::unexpected(std::move(more.error()));
  }
  if (*more) {
    // Makes the surplus element the last token peeked, so the error points at it.
    reader.peek();
    return std::unexpected(reader.error("too many elements" + length_error_tail()));
  }
  return {};
}

void RecordTableBase::write(Writer& writer, const void* record) const {
  writer.begin_object();
  for (const auto& field : fields_) {
    if (field->is_written(record)) {
      if (const std::optional<std::string>& quoted = field->quoted_key()) {
        writer.quoted_key(*quoted);
      } else {
        writer.key(field->key());
      }
      field->write(writer, record);
    }
  }
  writer.end_object();
}

namespace {

struct ThreadDocumentBuffer {
  std::string text;
  bool in_use = false;
};

// Each thread has its own, so no lock is needed; in_use only guards against nested documents on
// one thread.
thread_local ThreadDocumentBuffer thread_document_buffer;

}  // namespace

DocumentBuffer::DocumentBuffer() : text_(&own_) {
  if (!thread_document_buffer.in_use) {
    thread_document_buffer.in_use = true;
    thread_document_buffer.text.clear();
    text_ = &thread_document_buffer.text;
    borrowed_ = true;
  }
}

// Must run on the thread that constructed the object, because the flag it clears belongs to the
// current thread's buffer.
DocumentBuffer::~DocumentBuffer() {
  if (!borrowed_) {
    return;
  }
  if (text_->capacity() > kKeptDocumentRoom) {
    // Swapping with an empty string gives the memory back, whereas clear() would normally keep the
    // capacity.
    std::string().swap(*text_);
  }
  thread_document_buffer.in_use = false;
}

std::string DocumentBuffer::copy() const {
  std::string out;
  // A 20-byte text gets room for 128 bytes, a 5000-byte one for 5000.
  out.reserve(std::max(text_->size(), kAnswerReserve));
  out.append(*text_);
  return out;
}

// Keeps views, so the words' characters must outlive the table. Both word lists share one index,
// which EnumTable also uses for its values.
EnumTableBase::EnumTableBase(std::vector<std::string_view> words, EnumForms forms)
    : words_(std::move(words)), forms_(forms), expected_("one of ") {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    expected_ += (i == 0 ? "`" : ", `") + std::string(words_[i]) + "`";
    quoted_words_.push_back(quoted_if_valid(words_[i]));
  }
}

void EnumTableBase::write_word(Writer& writer, std::size_t index) const {
  if (const std::optional<std::string>& quoted = quoted_words_[index]) {
    writer.quoted_string(*quoted);
  } else {
    writer.string(words_[index]);
  }
}

Result<std::size_t> EnumTableBase::find(Reader& reader, std::string_view word) const {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] == word) {
      return i;
    }
  }
  return std::unexpected(reader.error("unknown variant `" + std::string(word) + "`, expected " + expected_));
}

// Accepts `"success"` or, where the forms allow it, `{"success":null}`; both give the same index.
Result<std::size_t> EnumTableBase::read(Reader& reader) const {
  const ValueKind kind = reader.peek();
  if (kind == ValueKind::String) {
    auto word = reader.read_string_view();
    if (!word) {
      return std::unexpected(std::move(word.error()));
    }
    return find(reader, *word);
  }
  if (kind != ValueKind::Object || forms_ != EnumForms::TextOrWordObject) {
    return std::unexpected(reader.type_error(expected_));
  }
  if (auto opened = reader.begin_object(); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  auto key = reader.next_key();
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  if (!*key) {
    return std::unexpected(reader.error("invalid value: empty object, expected " + expected_));
  }
  // Looked up before the value is read, because the key's view expires with the next reader call.
  auto index = find(reader, **key);
  if (!index) {
    return index;
  }
  auto null = reader.consume_null();
  if (!null) {
    return std::unexpected(std::move(null.error()));
  }
  if (!*null) {
    return std::unexpected(reader.type_error("null"));
  }
  // Consumes the closing brace as well as detecting a second key; without it the caller would
  // continue inside the object.
  auto another = reader.next_key();
  if (!another) {
    return std::unexpected(std::move(another.error()));
  }
  if (*another) {
    return std::unexpected(reader.error("invalid value: object with more than one key, expected " + expected_));
  }
  return index;
}

}  // namespace quillet::json::detail
