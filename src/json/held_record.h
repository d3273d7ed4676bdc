#pragma once

// A record of a type that the record holding it may not name: an answer shared
// by every source carries the review one source made of its package. The holder
// writes it with the record's own table; only the area that made it reads it
// back, in memory, as the type it was made as.

#include <memory>
#include <utility>

#include "base/result.h"
#include "json/record.h"

namespace quillet::json {

class HeldRecord {
 public:
  // JSON null, until a record is held.
  HeldRecord() = default;

  template <class T>
  explicit HeldRecord(T record)
      : value_(std::make_shared<const T>(std::move(record))), type_(&kTypeTag<T>), write_(&write_as<T>) {}

  // Nothing when the record held is of another type, or none is.
  template <class T>
  const T* as() const {
    return type_ == &kTypeTag<T> ? static_cast<const T*>(value_.get()) : nullptr;
  }

  void write(Writer& writer) const {
    if (write_ == nullptr) {
      writer.null();
    } else {
      write_(writer, value_.get());
    }
  }

 private:
  // One address per held type, the same in every translation unit.
  template <class T>
  static constexpr char kTypeTag = 0;

  template <class T>
  static void write_as(Writer& writer, const void* value) {
    Codec<T>::write(writer, *static_cast<const T*>(value));
  }

  std::shared_ptr<const void> value_{};
  const void* type_ = nullptr;
  void (*write_)(Writer&, const void*) = nullptr;
};

// Only written: its type is known only where it was made.
template <>
struct Codec<HeldRecord> {
  static Result<void> read(Reader& reader, HeldRecord&) {
    return std::unexpected(reader.type_error("a value that is only written"));
  }
  static void write(Writer& writer, const HeldRecord& value) { value.write(writer); }
};

}  // namespace quillet::json
