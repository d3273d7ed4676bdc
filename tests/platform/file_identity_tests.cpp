// Filled in by the file-identity tests.
