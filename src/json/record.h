#pragma once

// Records and their JSON forms.
//
// A record is a struct with a static key table. The header declares it:
//
//   struct Machine {
//     std::string manufacturer;
//     std::optional<std::string> model;
//     std::uint32_t build = 0;
//     std::vector<std::string> ids;
//     static const json::RecordTable<Machine> json_table;
//   };
//
// and the record's .cpp defines it, so that its templates are compiled once:
//
//   const json::RecordTable<Machine> Machine::json_table{"Machine", json::Strict,
//       json::field("manufacturer", &Machine::manufacturer),
//       json::field("model", &Machine::model, json::omit_when_absent),
//       json::field("build", &Machine::build, json::defaults_to(0u)),
//       json::field("ids", &Machine::ids)};
//
// An enumeration's texts come from a function beside it, found by lookup in the
// enumeration's namespace:
//
//   const json::EnumTable<Outcome>& json_texts(Outcome) {
//     static const json::EnumTable<Outcome> table{{Outcome::Success, "success"}, {Outcome::Failure, "failure"}};
//     return table;
//   }
//
// The value form of each field follows from its member type through Codec<T>:
// std::string, bool, std::uint8_t/16/32/64, std::int32_t/64, double (its
// shortest form, an infinity or NaN written as null), std::optional<T>,
// std::vector<T>, std::map<std::string, T>, records, and enumerations that have
// an EnumTable found through `json_texts(E)`. A field with an odd form takes
// with_codec(read, write); a type that always has one specializes Codec<T>.
//
// Presence: a plain member is required; std::optional is absent when missing or
// null; defaulted/defaults_to(v) give the value used when the key is missing or
// an array form ends early (an absent optional value needs its null there).
// omit_when_absent/omit_when_empty leave the key out on writing.
//
// json::read<T>(text), json::write(value), json::write_checked(value),
// json::write_indented(value) and json::append(buffer, value) work for any T
// with a codec, records or not; write_checked is the form for bytes that are
// stored, since it refuses a text that is not valid UTF-8.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/record_fwd.h"
#include "json/writer.h"

namespace quillet::json {

// Reads and writes values of type T; specialized below for the value vocabulary.
template <class T>
struct Codec;

template <class T>
concept HasCodec = requires(Reader& reader, Writer& writer, T& value) {
  { Codec<T>::read(reader, value) } -> std::same_as<Result<void>>;
  Codec<T>::write(writer, std::as_const(value));
};

// For hand-written codecs: read or write one value of any type that has a codec.
template <class T>
Result<void> read_value(Reader& reader, T& out) {
  return Codec<T>::read(reader, out);
}
template <class T>
void write_value(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

// What a record's reader does with a key its table does not list.
enum UnknownKeys {
  Strict,   // refuses it
  Lenient,  // skips its value whole, however deep
};

// The forms that an enumeration's reader accepts.
enum class EnumForms {
  Text,              // "word"
  TextOrWordObject,  // "word", or an object whose only key is the word and whose value is null
};

// Bounds the table of one record so that the reader can mark the keys it has
// seen without allocating.
inline constexpr std::size_t kMaxRecordFields = 128;

// ---- Field options -------------------------------------------------------

struct OmitWhenAbsent {};
struct OmitWhenEmpty {};
struct Defaulted {};
template <class V>
struct DefaultsTo {
  V value;
};
template <class M>
struct CustomCodec {
  Result<void> (*read)(Reader&, M&);
  void (*write)(Writer&, const M&);
};

// An absent optional value is left out instead of being written as null.
inline constexpr OmitWhenAbsent omit_when_absent{};
// An empty list, map or text is left out.
inline constexpr OmitWhenEmpty omit_when_empty{};
// A missing key reads as the member type's empty value (false, 0, "", []).
inline constexpr Defaulted defaulted{};
// A missing key reads as `value`.
template <class V>
DefaultsTo<V> defaults_to(V value) {
  return {std::move(value)};
}
// Hand-written read and write functions for this one field.
template <class M>
CustomCodec<M> with_codec(Result<void> (*read)(Reader&, M&), void (*write)(Writer&, const M&)) {
  return {read, write};
}

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

enum class Presence { Required, Optional, Defaulted };
enum class Omission { Never, WhenAbsent, WhenEmpty };

// One key of a record table, with the record type erased so that the reading
// and writing loops are compiled once for all records.
class FieldBase {
 public:
  FieldBase(std::string_view key, Presence presence)
      : key_(key), quoted_key_(quoted_if_valid(key)), presence_(presence) {}
  virtual ~FieldBase() = default;
  FieldBase(const FieldBase&) = delete;
  FieldBase& operator=(const FieldBase&) = delete;

  std::string_view key() const { return key_; }
  // The key quoted once for every record written, or nothing when it is not valid UTF-8.
  const std::optional<std::string>& quoted_key() const { return quoted_key_; }
  Presence presence() const { return presence_; }
  virtual Result<void> read(Reader& reader, void* record) const = 0;
  virtual void write(Writer& writer, const void* record) const = 0;
  virtual bool is_written(const void* record) const = 0;
  // Gives the member its default, or leaves it absent, for a key that did not come.
  virtual void set_missing(void* record) const = 0;

 private:
  std::string_view key_;
  std::optional<std::string> quoted_key_;
  Presence presence_;
};

template <class M>
struct FieldRules {
  Omission omission = Omission::Never;
  std::optional<M> default_value;
  CustomCodec<M> custom{nullptr, nullptr};
};

template <class M>
void apply(FieldRules<M>& rules, OmitWhenAbsent) {
  static_assert(kIsOptional<M>, "omit_when_absent needs a std::optional member");
  rules.omission = Omission::WhenAbsent;
}
template <class M>
void apply(FieldRules<M>& rules, OmitWhenEmpty) {
  static_assert(
      requires(const M& m) { m.empty(); }, "omit_when_empty needs a list, map or text member");
  rules.omission = Omission::WhenEmpty;
}
template <class M>
void apply(FieldRules<M>& rules, Defaulted) {
  rules.default_value.emplace();
}
template <class M, class V>
void apply(FieldRules<M>& rules, const DefaultsTo<V>& option) {
  rules.default_value.emplace(option.value);
}
template <class M>
void apply(FieldRules<M>& rules, const CustomCodec<M>& option) {
  rules.custom = option;
}

// Everything a field does depends only on its member's type and on where the
// member sits in its record, so one class per member type serves every record.
// (A class per record and member made the record libraries several times larger
// and slower to compile, for code that differed only in that place.)
template <class M>
class MemberField final : public FieldBase {
 public:
  MemberField(std::string_view key, std::size_t offset, FieldRules<M> rules)
      : FieldBase(key, rules.default_value ? Presence::Defaulted
                       : kIsOptional<M>    ? Presence::Optional
                                           : Presence::Required),
        offset_(offset),
        rules_(std::move(rules)) {}

  Result<void> read(Reader& reader, void* record) const override {
    M& value = member(record);
    if constexpr (HasCodec<M>) {
      if (!rules_.custom.read) {
        return Codec<M>::read(reader, value);
      }
    }
    return rules_.custom.read(reader, value);
  }

  void write(Writer& writer, const void* record) const override {
    const M& value = member(record);
    if constexpr (HasCodec<M>) {
      if (!rules_.custom.write) {
        Codec<M>::write(writer, value);
        return;
      }
    }
    rules_.custom.write(writer, value);
  }

  bool is_written(const void* record) const override {
    const M& value = member(record);
    if constexpr (kIsOptional<M>) {
      if (rules_.omission == Omission::WhenAbsent) {
        return value.has_value();
      }
    }
    if constexpr (requires { value.empty(); }) {
      if (rules_.omission == Omission::WhenEmpty) {
        return !value.empty();
      }
    }
    return true;
  }

  void set_missing(void* record) const override {
    M& value = member(record);
    if (rules_.default_value) {
      value = *rules_.default_value;
    } else {
      value = M{};
    }
  }

 private:
  M& member(void* record) const { return *std::launder(reinterpret_cast<M*>(static_cast<char*>(record) + offset_)); }
  const M& member(const void* record) const {
    return *std::launder(reinterpret_cast<const M*>(static_cast<const char*>(record) + offset_));
  }

  std::size_t offset_;
  FieldRules<M> rules_;
};

// An empty record of type R, made once, to measure where its members sit.
template <class R>
const R& empty_record() {
  static_assert(std::is_default_constructible_v<R> && !std::is_polymorphic_v<R>,
                "a record is a plain struct that can be made empty");
  static const R record{};
  return record;
}

// Where `member` sits in a record of type R, in bytes from its start.
template <class R, class M>
std::size_t member_offset(M R::*member) {
  const R& record = empty_record<R>();
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(record.*member)) -
                                  reinterpret_cast<const char*>(&record));
}

class RecordTableBase {
 public:
  RecordTableBase(std::string_view name, UnknownKeys unknown_keys);
  RecordTableBase(const RecordTableBase&) = delete;
  RecordTableBase& operator=(const RecordTableBase&) = delete;

  Result<void> read(Reader& reader, void* record) const;
  void write(Writer& writer, const void* record) const;

 protected:
  void add(std::unique_ptr<const FieldBase> field);

 private:
  Result<void> read_object(Reader& reader, void* record) const;
  Result<void> read_array(Reader& reader, void* record) const;
  std::size_t find(std::string_view key, std::size_t hint) const;
  std::string length_error_tail() const;

  // "struct Name", as the record names itself in errors.
  std::string struct_name_;
  UnknownKeys unknown_keys_;
  std::vector<std::unique_ptr<const FieldBase>> fields_;
};

class EnumTableBase {
 public:
  EnumTableBase(std::vector<std::string_view> words, EnumForms forms);

  // The index of the word that comes next.
  Result<std::size_t> read(Reader& reader) const;
  std::string_view word(std::size_t index) const { return words_[index]; }
  void write_word(Writer& writer, std::size_t index) const;

 private:
  Result<std::size_t> find(Reader& reader, std::string_view word) const;

  std::vector<std::string_view> words_;
  // Each word quoted once, or nothing for one that is not valid UTF-8.
  std::vector<std::optional<std::string>> quoted_words_;
  EnumForms forms_;
  // "one of `a`, `b`", for errors.
  std::string expected_;
};

}  // namespace detail

// One entry of a record table; made by field().
template <class R>
struct Field {
  std::unique_ptr<const detail::FieldBase> impl;
};

template <class R, class M, class... Options>
Field<R> field(std::string_view key, M R::*member, const Options&... options) {
  static_assert(HasCodec<M> || (std::same_as<Options, CustomCodec<M>> || ...),
                "this member type needs with_codec(read, write) or a Codec specialization");
  detail::FieldRules<M> rules;
  (detail::apply(rules, options), ...);
  return {std::make_unique<detail::MemberField<M>>(key, detail::member_offset(member), std::move(rules))};
}

// The key table of record R: its name in errors, its treatment of unknown keys
// and its fields in declaration order.
template <class R>
class RecordTable : public detail::RecordTableBase {
 public:
  RecordTable(std::string_view name, UnknownKeys unknown_keys, std::same_as<Field<R>> auto... fields)
      : RecordTableBase(name, unknown_keys) {
    static_assert(sizeof...(fields) <= kMaxRecordFields, "raise kMaxRecordFields");
    (add(std::move(fields.impl)), ...);
  }
};

// The texts of enumeration E, found by argument-dependent lookup of
//   const json::EnumTable<E>& json_texts(E);
// declared beside E.
template <class E>
class EnumTable : public detail::EnumTableBase {
 public:
  EnumTable(std::initializer_list<std::pair<E, std::string_view>> entries, EnumForms forms = EnumForms::Text)
      : EnumTableBase(words_of(entries), forms) {
    for (const auto& entry : entries) {
      values_.push_back(entry.first);
    }
  }

  Result<void> read(Reader& reader, E& out) const {
    auto index = EnumTableBase::read(reader);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    out = values_[*index];
    return {};
  }

  void write(Writer& writer, E value) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i] == value) {
        write_word(writer, i);
        return;
      }
    }
    // A value missing from its table is a programming error; the empty text
    // it becomes is refused by the reader, so it cannot pass unnoticed.
    writer.string("");
  }

 private:
  static std::vector<std::string_view> words_of(std::initializer_list<std::pair<E, std::string_view>> entries) {
    std::vector<std::string_view> words;
    for (const auto& entry : entries) {
      words.push_back(entry.second);
    }
    return words;
  }

  std::vector<E> values_;
};

template <class T>
concept Record = std::same_as<std::remove_cv_t<decltype(T::json_table)>, RecordTable<T>>;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires(E value) {
  { json_texts(value) } -> std::same_as<const EnumTable<E>&>;
};

// ---- Codecs --------------------------------------------------------------

template <Record T>
struct Codec<T> {
  static Result<void> read(Reader& reader, T& out) { return T::json_table.read(reader, &out); }
  static void write(Writer& writer, const T& value) { T::json_table.write(writer, &value); }
};

template <Enumeration E>
struct Codec<E> {
  static Result<void> read(Reader& reader, E& out) { return json_texts(E{}).read(reader, out); }
  static void write(Writer& writer, E value) { json_texts(E{}).write(writer, value); }
};

template <>
struct Codec<std::string> {
  static Result<void> read(Reader& reader, std::string& out) { return reader.read_string(out); }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct Codec<bool> {
  static Result<void> read(Reader& reader, bool& out) {
    auto value = reader.read_bool();
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    out = *value;
    return {};
  }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <>
struct Codec<double> {
  static Result<void> read(Reader& reader, double& out) {
    auto value = reader.read_decimal();
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    out = *value;
    return {};
  }
  static void write(Writer& writer, double value) { writer.decimal(value); }
};

namespace detail {

template <class T>
constexpr std::string_view integer_description() {
  if constexpr (std::same_as<T, std::uint8_t>) {
    return "an unsigned 8-bit integer";
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    return "an unsigned 16-bit integer";
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    return "an unsigned 32-bit integer";
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    return "an unsigned 64-bit integer";
  } else if constexpr (std::same_as<T, std::int32_t>) {
    return "a signed 32-bit integer";
  } else {
    return "a signed 64-bit integer";
  }
}

}  // namespace detail

template <class T>
concept Integer = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
    std::same_as<T, std::uint64_t> || std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t>;

template <Integer T>
struct Codec<T> {
  static Result<void> read(Reader& reader, T& out) {
    constexpr std::string_view kExpected = detail::integer_description<T>();
    if constexpr (std::is_unsigned_v<T>) {
      auto value = reader.read_unsigned(std::numeric_limits<T>::max(), kExpected);
      if (!value) {
        return std::unexpected(std::move(value.error()));
      }
      out = static_cast<T>(*value);
    } else {
      auto value = reader.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), kExpected);
      if (!value) {
        return std::unexpected(std::move(value.error()));
      }
      out = static_cast<T>(*value);
    }
    return {};
  }
  static void write(Writer& writer, T value) {
    if constexpr (std::is_unsigned_v<T>) {
      writer.unsigned_integer(value);
    } else {
      writer.signed_integer(value);
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void> read(Reader& reader, std::optional<T>& out) {
    auto null = reader.consume_null();
    if (!null) {
      return std::unexpected(std::move(null.error()));
    }
    if (*null) {
      out.reset();
      return {};
    }
    if (!out) {
      out.emplace();
    }
    return Codec<T>::read(reader, *out);
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<void> read(Reader& reader, std::vector<T>& out) {
    if (reader.peek() != ValueKind::Array) {
      return std::unexpected(reader.type_error("a list"));
    }
    if (auto opened = reader.begin_array(); !opened) {
      return opened;
    }
    out.clear();
    for (;;) {
      auto more = reader.next_element();
      if (!more) {
        return std::unexpected(std::move(more.error()));
      }
      if (!*more) {
        return {};
      }
      if (auto element = Codec<T>::read(reader, out.emplace_back()); !element) {
        return element;
      }
    }
  }
  static void write(Writer& writer, const std::vector<T>& value) {
    writer.begin_array();
    for (const T& element : value) {
      Codec<T>::write(writer, element);
    }
    writer.end_array();
  }
};

// std::map orders std::string keys by unsigned byte value, which is the order
// that maps are written in.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<void> read(Reader& reader, std::map<std::string, T>& out) {
    if (reader.peek() != ValueKind::Object) {
      return std::unexpected(reader.type_error("a map"));
    }
    if (auto opened = reader.begin_object(); !opened) {
      return opened;
    }
    out.clear();
    for (;;) {
      auto key = reader.next_key();
      if (!key) {
        return std::unexpected(std::move(key.error()));
      }
      if (!*key) {
        return {};
      }
      // A repeated key keeps its last value.
      if (auto value = Codec<T>::read(reader, out[std::string(**key)]); !value) {
        return value;
      }
    }
  }
  static void write(Writer& writer, const std::map<std::string, T>& value) {
    writer.begin_object();
    for (const auto& [key, element] : value) {
      writer.key(key);
      Codec<T>::write(writer, element);
    }
    writer.end_object();
  }
};

// ---- Whole documents -----------------------------------------------------

// Room that a command answer's buffer starts with.
inline constexpr std::size_t kAnswerReserve = 128;

namespace detail {

template <class T>
Result<T> read_whole(Reader& reader) {
  T value{};
  if (auto read = Codec<T>::read(reader, value); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto end = reader.finish(); !end) {
    return std::unexpected(std::move(end.error()));
  }
  return value;
}

}  // namespace detail

// Reads a document that holds exactly one T, with only whitespace after it.
template <class T>
Result<T> read(std::string_view document) {
  Reader reader(document);
  return detail::read_whole<T>(reader);
}

// Appends the compact form of `value`.
template <class T>
void append(std::string& buffer, const T& value) {
  Writer writer(buffer);
  Codec<T>::write(writer, value);
}

namespace detail {

// Room that a thread's document buffer keeps between documents; a larger
// document's room is given back once it is copied out.
inline constexpr std::size_t kKeptDocumentRoom = std::size_t{4} << 20;

// The buffer a whole document is written in before it is copied out at its
// exact size. Growing a fresh answer by doubling touches about twice its size in
// new memory, which costs far more than writing it; this buffer keeps its room
// between documents on the same thread. A codec that writes a document of its
// own while the thread's buffer is in use gets a buffer of its own.
class DocumentBuffer {
 public:
  DocumentBuffer();
  ~DocumentBuffer();
  DocumentBuffer(const DocumentBuffer&) = delete;
  DocumentBuffer& operator=(const DocumentBuffer&) = delete;

  std::string& text() { return *text_; }
  // A copy of the text with room for at least a command answer.
  std::string copy() const;

 private:
  std::string own_;
  std::string* text_;
  bool borrowed_ = false;
};

}  // namespace detail

// The compact form, in a fresh buffer sized for a command answer.
template <class T>
std::string write(const T& value) {
  detail::DocumentBuffer buffer;
  append(buffer.text(), value);
  return buffer.copy();
}

// The compact form of bytes that are stored or handed on, refused with
// kInvalidUtf8Text when a text in `value` is not valid UTF-8.
template <class T>
Result<std::string> write_checked(const T& value) {
  detail::DocumentBuffer buffer;
  Writer writer(buffer.text());
  Codec<T>::write(writer, value);
  if (auto checked = writer.check(); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return buffer.copy();
}

// The indented form, without a newline after it.
template <class T>
std::string write_indented(const T& value) {
  detail::DocumentBuffer buffer;
  Writer writer(buffer.text(), Layout::Indented);
  Codec<T>::write(writer, value);
  return buffer.copy();
}

}  // namespace quillet::json
