// Records live in the libraries of this folder; this file keeps each of them non-empty while it grows.
