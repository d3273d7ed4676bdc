// The Diagnostics page's checks. A check's answer is kept until the window reloads. The network
// result stays shown while its check runs again; the audio and display results are cleared as
// theirs starts.

import { CHECKS, KEPT_WHILE_RUNNING } from './diagnostics.js';

export function createDiagnosticRun({ get, set, alive, canSend, runCommand }) {
  return async function runDiagnostic(name) {
    const command = CHECKS[name];
    if (!command || !canSend(command)) return;
    if (!KEPT_WHILE_RUNNING.includes(name)) set({ diagnostics: { ...get().diagnostics, [name]: null } });
    const answer = await runCommand(command);
    if (answer !== undefined && alive()) set({ diagnostics: { ...get().diagnostics, [name]: answer } });
  };
}
