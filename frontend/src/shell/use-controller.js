import { useEffect, useState } from 'preact/hooks';

// The controller's current state, re-rendering the caller on every change.
export function useControllerState(controller) {
  const [state, setState] = useState(controller.getState);
  useEffect(() => {
    setState(controller.getState());
    return controller.subscribe(setState);
  }, [controller]);
  return state;
}
