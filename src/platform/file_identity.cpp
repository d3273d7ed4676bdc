// Filled in by the file-identity module.
