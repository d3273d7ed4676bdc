// Filled in by the data-protection tests.
