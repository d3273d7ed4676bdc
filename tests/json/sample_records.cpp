/*
 * Builds the tables that tie members of the sample types to their JSON names and enum values to
 * their words. Order matters in both: the array form of a record follows the order of its fields,
 * and error messages list the words as the enum table does.
 */
#include "json/sample_records.h"

namespace quillet::json::sample {

const RecordTable<Part> Part::json_table{"Part", Strict, field("name", &Part::name), field("count", &Part::count)};

// slots and docked come last and have defaults, so an array may stop after ids.
const RecordTable<Machine> Machine::json_table{"Machine",
                                               Strict,
                                               field("manufacturer", &Machine::manufacturer),
                                               field("model", &Machine::model),
                                               field("serial", &Machine::serial, omit_when_absent),
                                               field("build", &Machine::build, defaults_to(22000u)),
                                               field("board", &Machine::board),
                                               field("ids", &Machine::ids),
                                               field("slots", &Machine::slots, defaulted, omit_when_empty),
                                               field("docked", &Machine::docked, defaulted)};

const RecordTable<Preferences> Preferences::json_table{"Preferences", Lenient, field("enabled", &Preferences::enabled),
                                                       field("label", &Preferences::label),
                                                       field("offset", &Preferences::offset, defaulted)};

// The argument is unnamed because only its type counts, to pick the overload. The static table
// outlives the call, so a reference to it can be returned.
const EnumTable<Kind>& json_texts(Kind) {
  static const EnumTable<Kind> table{{Kind::Scan, "scan"}, {Kind::Install, "install"}, {Kind::Restore, "restore"}};
  return table;
}

const EnumTable<Stage>& json_texts(Stage) {
  static const EnumTable<Stage> table{{{Stage::Queued, "queued"}, {Stage::Running, "running"}},
                                      EnumForms::TextOrWordObject};
  return table;
}

const RecordTable<Activity> Activity::json_table{"Activity",
                                                 Strict,
                                                 field("kind", &Activity::kind),
                                                 field("stage", &Activity::stage),
                                                 field("counters", &Activity::counters),
                                                 field("parts", &Activity::parts, defaulted)};

// The default for children lets the recursion end: `{}` and `[]` are both trees without children.
const RecordTable<Tree> Tree::json_table{"Tree", Strict, field("children", &Tree::children, defaulted)};

}  // namespace quillet::json::sample
