import { useEffect, useState } from 'preact/hooks';

const SECOND_MS = 1000;
const nowSeconds = () => Math.floor(Date.now() / SECOND_MS);

// Unix seconds that advance every second while `running`; a review's window is judged against
// it, so an open review turns expired without a press. `reset` restarts it from now.
export function useSecondClock(running) {
  const [clock, setClock] = useState(nowSeconds);
  useEffect(() => {
    if (!running) return undefined;
    const timer = setInterval(() => setClock(nowSeconds()), SECOND_MS);
    return () => clearInterval(timer);
  }, [running]);
  return [clock, () => setClock(nowSeconds())];
}
