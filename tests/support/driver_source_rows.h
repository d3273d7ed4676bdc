#pragma once

// The driver sources' identifier rows as the product registers them, for the tests of the records
// and rules below the sources, which link no source: a copy of the registrations' update-key forms
// that the application's tests hold to the registrations themselves.

#include "model/scan/update_id_grammars.h"

namespace quillet::test_support {

model::update_source::SourceRows driver_source_rows();

}  // namespace quillet::test_support
