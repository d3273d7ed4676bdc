// Filled in by the data-protection module.
