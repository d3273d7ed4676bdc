#pragma once

// The record and enumeration tables by name only, for a header that declares a record's
// `static const json::RecordTable<R> json_table;` or an enumeration's
// `const json::EnumTable<E>& json_texts(E);` and uses nothing else of them: its includers then
// parse json/record.h only where they read or write the values. The .cpp that defines a table
// includes json/record.h.

namespace quillet::json {

template <class R>
class RecordTable;

template <class E>
class EnumTable;

}  // namespace quillet::json
