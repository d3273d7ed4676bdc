// The page's local storage, whose failures never reach the user: a read that fails counts as
// nothing stored, and a write that fails is skipped.

export function readStored(key) {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // The choice still applies for this page; only its persistence is lost.
  }
}
