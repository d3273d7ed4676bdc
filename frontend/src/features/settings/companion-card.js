// The sibling application's card: what it shows when discovery fails, and how it opens.

import { companionArguments } from './settings.js';

export const COMPANION_UNAVAILABLE = Object.freeze({
  protocolVersion: 1,
  status: 'unavailable',
  name: 'PC Morrowby',
  message: 'Companion discovery could not complete. Try checking the installation again.',
  entryRoute: null,
});

// The card asks first and opens only on an answer: the sibling itself when it is installed and
// trusted, else its web page.
export function createCompanionCard({ runCommand }) {
  return async function openCompanionFromCard() {
    const companion = await runCommand('get_companion_status');
    if (companion === undefined) return undefined;
    return runCommand('open_companion', companionArguments(companion));
  };
}
