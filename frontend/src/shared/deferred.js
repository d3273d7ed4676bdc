// A value that trails its source by one painted frame. A keystroke in a filter field then paints
// the typed character at once, and the list it filters follows in the next frame; keys typed
// faster than the list can be drawn are filtered once, with the last of them.
import { useEffect, useState } from 'preact/hooks';

export function useDeferredValue(value) {
  const [deferred, setDeferred] = useState(value);
  // Effects run after the browser painted the render that changed `value`.
  useEffect(() => {
    setDeferred(value);
  }, [value]);
  return deferred;
}
