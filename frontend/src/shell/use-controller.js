import { useEffect, useState } from 'preact/hooks';

// The current state of the controller, or of another store with the same two calls (the plan
// road), re-rendering the caller on every change.
export function useControllerState(controller) {
  const [state, setState] = useState(controller.getState);
  useEffect(() => {
    setState(controller.getState());
    return controller.subscribe(setState);
  }, [controller]);
  return state;
}
